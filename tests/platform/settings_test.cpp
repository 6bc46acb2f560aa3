// Settings: the options file's fixed order and formats, accepted ranges, bad
// and unknown lines, the benchmark rerun rule, what loading applies, and a
// save that never leaves a damaged file.
#include "platform/audio.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/settings.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

// Checks how GameSettings goes to options.cfg and back, and what a load passes on to the window,
// the theme and the sound. Each test has its own data folder, and SetUp replaces the window and
// theme calls with lambdas that append to g_applied. A test then writes a file or saves the
// struct, loads, and compares three things: the struct, the g_applied text, and the live mixer and
// sample count through expect_applied. Those last two belong to the whole process, so TearDown
// puts them back.
static std::string g_applied;   // what loading applied, in order

class Settings : public ::testing::Test {
protected:
    fs::path dir;
    GameSettings s;
    // Copied as the fixture is constructed, before SetUp changes the process-wide mixer and sample
    // count that TearDown has to put back.
    AudioMixer saved_sound = *audio_state();
    int saved_msaa = platform_get_msaa();

    void SetUp() override
    {
        char tmpl[] = "/tmp/qg_settings_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        platform_set_data_dir(dir.c_str());
        g_applied.clear();
        SettingsAppliers *a = settings_appliers();
        a->set_fullscreen = [](bool on) { g_applied += on ? "fullscreen on; " : "fullscreen off; "; };
        // With this answer a loaded fullscreen=1 ends up as 0, because loading keeps what the
        // window reports and not what was asked.
        a->is_fullscreen = [] { return false; };
        a->theme_set_dark = [](bool on) { g_applied += on ? "dark; " : "light; "; };
        // Unlike the defaults of 1.0 and 4 samples, so a load that applied anything shows up in
        // expect_applied.
        audio_set_volumes(0.1f, 0.1f, 0.1f);   // the sound's and the window's own state, left alone unless loaded
        platform_set_msaa(2);
        settings_init(&s, 1.0f);
    }

    void TearDown() override
    {
        settings_appliers_reset();
        audio_set_volumes(saved_sound.master, saved_sound.music_volume, saved_sound.effects);
        platform_set_msaa(saved_msaa);
        platform_set_data_dir("");
        fs::remove_all(dir);
    }

    void write_options(const std::string &text) { std::ofstream(dir / "options.cfg") << text; }

    // The volumes the sound holds and the samples the window asks for.
    static void expect_applied(float master, float music, float effects, int msaa)
    {
        const AudioMixer *m = audio_state();
        EXPECT_FLOAT_EQ(m->master, master);
        EXPECT_FLOAT_EQ(m->music_volume, music);
        EXPECT_FLOAT_EQ(m->effects, effects);
        EXPECT_EQ(platform_get_msaa(), msaa);
    }

    std::string read_options()
    {
        std::ifstream in(dir / "options.cfg");
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Scale and volumes carry two decimals, the render scale three. Neither fps_limit nor
// script_budget_ms has a line here: the first is not stored and the second is written only when
// changed.
static const char k_default_file[] =
    "gfx_quality=3\nui_scale=1.00\nfullscreen=0\nmanual_fog=1\nmanual_render_scale=1.000\n"
    "manual_glow_leak=1\nantialias=4\nlighting_tech=0\nskip_startup_benchmark=0\n"
    "startup_benchmark_done=0\nalways_play_cpu_limit=0\nforce_mobile_controls=0\nvol_master=1.00\n"
    "vol_music=1.00\nvol_sfx=1.00\ndark_mode=0\ncloud_save_screenshots=0\nvr_turn=0\nvr_vignette=0\n"
    "bench_ver=2\n";

TEST_F(Settings, DefaultsAreSavedInTheFixedOrder)
{
    EXPECT_EQ(s.selected_row, -1);
    EXPECT_EQ(s.reset_allowed, 1);
    EXPECT_EQ(s.fps_limit, 0);
    ASSERT_TRUE(settings_save(&s));
    EXPECT_EQ(read_options(), k_default_file);
    EXPECT_FALSE(fs::exists(dir / "options.cfg.tmp"));
}

TEST_F(Settings, RoundTripKeepsEveryOptionButTheFpsLimit)
{
    // Each value set here differs from its default, so an option that is dropped on either way
    // shows up. The fractions are exact in binary and fit the printed decimals, which lets the
    // float checks below ask for equality.
    s.gfx_quality = 7;
    s.ui_scale = 1.25f;
    s.fullscreen = 1;
    s.manual_fog = 0;
    s.manual_render_scale = 0.625f;
    s.manual_glow_leak = 0;
    s.antialias = 8;
    s.lighting_tech = 1;
    s.skip_startup_benchmark = 1;
    s.startup_benchmark_done = 1;
    s.always_play_cpu_limit = 1;
    s.force_mobile_controls = 1;
    s.vol_master = 0.5f;
    s.vol_music = 0.25f;
    s.vol_sfx = 0.75f;
    s.dark_mode = 1;
    s.cloud_save_screenshots = 1;
    s.vr_turn = 2;
    s.vr_vignette = 3;
    s.fps_limit = 144;
    ASSERT_TRUE(settings_save(&s));
    EXPECT_EQ(read_options(),
              "gfx_quality=7\nui_scale=1.25\nfullscreen=1\nmanual_fog=0\nmanual_render_scale=0.625\n"
              "manual_glow_leak=0\nantialias=8\nlighting_tech=1\nskip_startup_benchmark=1\n"
              "startup_benchmark_done=1\nalways_play_cpu_limit=1\nforce_mobile_controls=1\nvol_master=0.50\n"
              "vol_music=0.25\nvol_sfx=0.75\ndark_mode=1\ncloud_save_screenshots=1\nvr_turn=2\nvr_vignette=3\n"
              "bench_ver=2\n");

    GameSettings t;
    settings_init(&t, 1.0f);
    ASSERT_TRUE(settings_load(&t));
    EXPECT_EQ(t.gfx_quality, 7);
    EXPECT_EQ(t.ui_scale, 1.25f);
    EXPECT_EQ(t.fullscreen, 0);   // asked for, but the window did not go fullscreen
    EXPECT_EQ(t.manual_fog, 0);
    EXPECT_EQ(t.manual_render_scale, 0.625f);
    EXPECT_EQ(t.manual_glow_leak, 0);
    EXPECT_EQ(t.antialias, 8);
    EXPECT_EQ(t.lighting_tech, 1);
    EXPECT_EQ(t.skip_startup_benchmark, 1);
    EXPECT_EQ(t.startup_benchmark_done, 1);
    EXPECT_EQ(t.always_play_cpu_limit, 1);
    EXPECT_EQ(t.force_mobile_controls, 1);
    EXPECT_EQ(t.vol_master, 0.5f);
    EXPECT_EQ(t.vol_music, 0.25f);
    EXPECT_EQ(t.vol_sfx, 0.75f);
    EXPECT_EQ(t.dark_mode, 1);
    EXPECT_EQ(t.cloud_save_screenshots, 1);
    EXPECT_EQ(t.vr_turn, 2);
    EXPECT_EQ(t.vr_vignette, 3);
    EXPECT_EQ(t.fps_limit, 0);
    EXPECT_EQ(g_applied, "fullscreen on; dark; ");
    expect_applied(0.5f, 0.25f, 0.75f, 8);
}

// One options file and what a load of it into default settings must give. A refused line leaves
// the value as it stood, which is the default or what an earlier line set: 5 followed by 8 gives
// quality 5.
struct LoadCase {
    const char *file;
    // Quality takes neither 6 nor 8 nor -1, and refuses them outright. Antialias moves a number to
    // a supported count instead: -1 becomes 0, 1 becomes 2, 5 becomes 8, and a huge number also
    // ends at 8.
    int gfx_quality, antialias, vr_turn, lighting_tech;
    // A ui_scale of 0.25 or a render scale of 0.3 leaves the default 1 and is not raised to the
    // lowest allowed value, while 4 and 0.4 are taken. nan and inf change nothing.
    float ui_scale, vol_music, manual_render_scale;
    // A number such as 7 is stored as 1, while text that is no number leaves the default.
    int dark_mode;
};

// Defaults: quality 3, antialias 4, vr_turn 0, lighting 0, scale 1, music 1, render scale 1, light theme.
static const LoadCase k_load_cases[] = {
    {"gfx_quality=6\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"gfx_quality=5\ngfx_quality=8\n", 5, 4, 0, 0, 1, 1, 1, 0},
    {"gfx_quality=-1\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"gfx_quality=2\ngfx_quality=4\n", 4, 4, 0, 0, 1, 1, 1, 0},   // the later line wins
    {"gfx_quality=abc\nui_scale=big\nvol_music=\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"gfx_quality = 2\n gfx_quality=2\nGFX_QUALITY=2\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"gfx_quality=99999999999999999999999\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"antialias=3\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"antialias=-1\n", 3, 0, 0, 0, 1, 1, 1, 0},
    {"antialias=1\n", 3, 2, 0, 0, 1, 1, 1, 0},
    {"antialias=5\n", 3, 8, 0, 0, 1, 1, 1, 0},
    {"antialias=99999999999999999999\n", 3, 8, 0, 0, 1, 1, 1, 0},
    {"vol_music=1.5\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"vol_music=0.3\n", 3, 4, 0, 0, 1, 0.3f, 1, 0},
    {"vol_music=nan\nui_scale=inf\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"ui_scale=0.25\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"ui_scale=4\n", 3, 4, 0, 0, 4, 1, 1, 0},
    {"manual_render_scale=0.3\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"manual_render_scale=0.4\n", 3, 4, 0, 0, 1, 1, 0.4f, 0},
    {"vr_turn=3\nlighting_tech=2\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"vr_turn=2\nlighting_tech=1\n", 3, 4, 2, 1, 1, 1, 1, 0},
    {"dark_mode=7\n", 3, 4, 0, 0, 1, 1, 1, 1},
    {"dark_mode=x\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"colour=blue\nfps_limit=30\n=\n\n#gfx_quality=1\n", 3, 4, 0, 0, 1, 1, 1, 0},
    {"gfx_quality=2", 2, 4, 0, 0, 1, 1, 1, 0},   // no final line feed
    {"gfx_quality=2\r\nui_scale=2\r\n", 2, 4, 0, 0, 2, 1, 1, 0},
};

TEST_F(Settings, LoadAcceptsOnlyValuesInRange)
{
    for (const LoadCase &c : k_load_cases) {
        SCOPED_TRACE(c.file);
        // Back to defaults for each row, or a value taken from one file would pass for the result
        // of the next.
        settings_init(&s, 1.0f);
        write_options(c.file);
        // True says that the file was read, even where no line in it was usable.
        ASSERT_TRUE(settings_load(&s));
        EXPECT_EQ(s.gfx_quality, c.gfx_quality);
        EXPECT_EQ(s.antialias, c.antialias);
        EXPECT_EQ(s.vr_turn, c.vr_turn);
        EXPECT_EQ(s.lighting_tech, c.lighting_tech);
        EXPECT_FLOAT_EQ(s.ui_scale, c.ui_scale);
        EXPECT_FLOAT_EQ(s.vol_music, c.vol_music);
        EXPECT_FLOAT_EQ(s.manual_render_scale, c.manual_render_scale);
        EXPECT_EQ(s.dark_mode, c.dark_mode);
        EXPECT_EQ(s.fps_limit, 0);
    }
}

// The scripts' share of a frame: read when given (within 1..80 ms), written only
// when it is not the default, so that files without it stay as they were.
TEST_F(Settings, ScriptBudgetIsReadInRangeAndWrittenOnlyWhenChanged)
{
    struct Case { const char *file; int want; };
    for (Case c : {Case{"script_budget_ms=20\n", 20}, Case{"script_budget_ms=0\n", 8}, Case{"script_budget_ms=500\n", 8},
                   Case{"script_budget_ms=x\n", 8}, Case{"", 8}}) {
        SCOPED_TRACE(c.file);
        settings_init(&s, 1.0f);
        write_options(c.file);
        ASSERT_TRUE(settings_load(&s));
        // A value out of range gives the default 8, not the nearest bound: 0 does not become 1,
        // nor 500 become 80.
        EXPECT_EQ(s.script_budget_ms, c.want);
    }
    settings_init(&s, 1.0f);
    s.script_budget_ms = 20;
    ASSERT_TRUE(settings_save(&s));
    EXPECT_NE(read_options().find("script_budget_ms=20\n"), std::string::npos);
}

TEST_F(Settings, LongLinesAreNotReadInPieces)
{
    // With a fixed buffer, the tail of this 313-character line could pass for a gfx_quality line
    // of its own. The short line after the two long ones must still be read.
    std::string junk(300, 'x');
    write_options(junk + "gfx_quality=1\n" + "vr_turn=" + std::string(200, '1') + "\nantialias=2\n");
    ASSERT_TRUE(settings_load(&s));
    EXPECT_EQ(s.gfx_quality, 3);
    EXPECT_EQ(s.vr_turn, 0);
    EXPECT_EQ(s.antialias, 2);
}

TEST_F(Settings, OlderFilesRerunTheStartupBenchmarkOnLowQuality)
{
    // A finished benchmark is run again when three things hold: quality 1, no skip flag, and a
    // bench_ver that is missing or below 2. The second, third and last rows each break one of them
    // and keep the flag at 1.
    struct { const char *file; int done; } cases[] = {
        {"gfx_quality=1\nstartup_benchmark_done=1\n", 0},
        {"gfx_quality=1\nstartup_benchmark_done=1\nskip_startup_benchmark=1\n", 1},
        {"gfx_quality=1\nstartup_benchmark_done=1\nbench_ver=2\n", 1},
        {"gfx_quality=1\nstartup_benchmark_done=1\nbench_ver=1\n", 0},
        {"gfx_quality=2\nstartup_benchmark_done=1\n", 1},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        settings_init(&s, 1.0f);
        write_options(c.file);
        ASSERT_TRUE(settings_load(&s));
        EXPECT_EQ(s.startup_benchmark_done, c.done);
    }
}

TEST_F(Settings, NoFileChangesAndAppliesNothing)
{
    EXPECT_FALSE(settings_load(&s));
    EXPECT_EQ(g_applied, "");
    expect_applied(0.1f, 0.1f, 0.1f, 2);
    EXPECT_EQ(s.gfx_quality, 3);
    EXPECT_EQ(s.antialias, 4);
    EXPECT_EQ(s.fullscreen, 0);
    EXPECT_EQ(s.vol_master, 1.0f);
}

// A FIFO, a directory or an oversized file in the options file's place reads as
// no file, with a line that says why: nothing waits on it, nothing of it is taken.
TEST_F(Settings, SpecialFilesReadAsNoneWithALogLine)
{
    const std::string path = (dir / "options.cfg").string();
    for (TestSpecialFile kind : {TEST_FIFO, TEST_DIRECTORY, TEST_OVERSIZED}) {
        SCOPED_TRACE(test_special_file_name(kind));
        ASSERT_TRUE(test_make_special_file(path, kind, "antialias=8\ngfx_quality=1\nvol_master=0.50\n",
                                           (long long)PLATFORM_OPTIONS_MAX_BYTES + 1));
        settings_init(&s, 1.0f);
        g_applied.clear();
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(settings_load(&s));
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("[Files] " + path), std::string::npos) << err;
        EXPECT_EQ(g_applied, "");
        expect_applied(0.1f, 0.1f, 0.1f, 2);
        EXPECT_EQ(s.gfx_quality, 3);
        EXPECT_EQ(s.antialias, 4);
    }
    // The bound is inclusive: one byte more was refused above, and exactly this size loads.
    ASSERT_TRUE(test_make_special_file(path, TEST_OVERSIZED, "antialias=8\n", (long long)PLATFORM_OPTIONS_MAX_BYTES));
    EXPECT_TRUE(settings_load(&s)) << "a file of the bound itself is read";
    EXPECT_EQ(s.antialias, 8);
}

TEST_F(Settings, FullscreenIsWhatTheWindowReports)
{
    settings_appliers()->is_fullscreen = [] { return true; };
    write_options("fullscreen=1\n");
    ASSERT_TRUE(settings_load(&s));
    EXPECT_EQ(s.fullscreen, 1);
    // The file names no theme, yet light is applied: loading puts the whole struct into effect,
    // defaults included, and not just the lines it found.
    EXPECT_EQ(g_applied, "fullscreen on; light; ");
    expect_applied(1, 1, 1, 4);
}

TEST_F(Settings, SaveNeverWritesThroughAPlantedName)
{
    // A link or folder under the old fixed temporary name is neither followed nor in the way.
    std::ofstream(dir / "victim") << "keep";
    // A save that opened this name for writing would follow the link and overwrite the victim's
    // text.
    fs::create_symlink(dir / "victim", dir / "options.cfg.tmp");
    s.gfx_quality = 5;
    ASSERT_TRUE(settings_save(&s));
    EXPECT_NE(read_options().find("gfx_quality=5\n"), std::string::npos);
    std::ifstream victim(dir / "victim");
    std::string kept((std::istreambuf_iterator<char>(victim)), std::istreambuf_iterator<char>());
    EXPECT_EQ(kept, "keep");
    EXPECT_TRUE(fs::is_symlink(dir / "options.cfg.tmp"));
}

TEST_F(Settings, FailedSaveKeepsWhatWasThere)
{
    fs::create_directory(dir / "options.cfg");   // a folder cannot be replaced by a file
    // The file inside shows afterwards that the folder was left as it was, and it keeps a plain
    // remove of the folder from working.
    std::ofstream(dir / "options.cfg" / "inside") << "x";
    s.gfx_quality = 5;
    EXPECT_FALSE(settings_save(&s));
    EXPECT_TRUE(fs::exists(dir / "options.cfg" / "inside"));
    for (const auto &e : fs::directory_iterator(dir))   // no temporary left behind
        EXPECT_EQ(e.path().filename().string().find("options.cfg.tmp"), std::string::npos) << e.path();

    platform_set_data_dir((dir / "missing" / "deeper").c_str());
    EXPECT_FALSE(settings_save(&s));
    platform_set_data_dir(std::string(600, 'd').c_str());   // path does not fit
    EXPECT_FALSE(settings_save(&s));
    EXPECT_FALSE(settings_load(&s));
}

TEST_F(Settings, SaveReplacesALongerFileWhole)
{
    // One 5000-character line, longer than the whole new file; writing over it without cutting it
    // would leave a tail behind.
    write_options(std::string(5000, '#') + "\n");
    ASSERT_TRUE(settings_save(&s));
    EXPECT_EQ(read_options(), k_default_file);
}

TEST_F(Settings, DarkModeSwitchStoresAndSaves)
{
    // The call gets no pointer: it changes the struct that settings_init was given, and it applies
    // the theme and saves the file by itself.
    settings_set_dark_mode(true);
    EXPECT_EQ(s.dark_mode, 1);
    EXPECT_EQ(g_applied, "dark; ");
    EXPECT_NE(read_options().find("\ndark_mode=1\n"), std::string::npos);
}

TEST_F(Settings, EffectiveQualityAndBudget)
{
    // A stored 6 gives 3, and a running benchmark gives 3 whether 0 or 7 is stored.
    struct { int stored; bool bench; int effective; } q[] = {
        {0, false, 0}, {5, false, 5}, {6, false, 3}, {7, false, 7}, {0, true, 3}, {7, true, 3},
    };
    for (auto &c : q) {
        s.gfx_quality = c.stored;
        s.bench_running = c.bench;
        EXPECT_EQ(settings_effective_quality(&s), c.effective) << c.stored << " " << c.bench;
    }
    // From 0 to 4 the budget doubles, 1500 up to 24000; 5 and 7 give 0, and 6, 8 and -1 get the
    // 12000 of quality 3.
    const int budgets[][2] = {{0, 1500}, {1, 3000}, {2, 6000}, {3, 12000}, {4, 24000}, {5, 0},
                              {6, 12000}, {7, 0}, {8, 12000}, {-1, 12000}};
    for (auto &b : budgets) EXPECT_EQ(settings_quality_budget(b[0]), b[1]) << b[0];
}
