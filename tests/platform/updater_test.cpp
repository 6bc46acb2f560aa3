// Self-updater: the version rule, and whole updates from the HTTPS test peer
// into a temporary install whose "quilgrove" is a script that notes its
// relaunch; unsafe or damaged archives leave the install byte for byte as it
// was and tell the desktop (a notify-send of our own on PATH).
#include "platform/updater.h"

#include "platform/digest.h"
#include "platform/http.h"
#include "platform/log.h"
#include "tests/support/http_peer.h"
#include "tests/support/temp_files.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(UpdaterVersions, WhichRemoteVersionsInstall)
{
    struct Case { const char *remote; bool force; UpdateDecision want; } cases[] = {
        {"26.4.13", false, UPDATE_NONE},      {"26.4.14", false, UPDATE_INSTALL}, {"26.5", false, UPDATE_INSTALL},
        {"27.0.0", false, UPDATE_INSTALL},    {"26.4.12", false, UPDATE_NONE},    {"26.4.12", true, UPDATE_INSTALL},
        {"26.4.13", true, UPDATE_INSTALL},    {"26", false, UPDATE_MALFORMED},    {"26", true, UPDATE_MALFORMED},
        {"26.4.14-beta", true, UPDATE_MALFORMED}, {"26.4.x", false, UPDATE_MALFORMED}, {"", true, UPDATE_MALFORMED},
        {"26..4", false, UPDATE_MALFORMED},   {"26.4.", false, UPDATE_MALFORMED}, {"1.2.3.4", true, UPDATE_MALFORMED},
        {"26.4.13/../x", true, UPDATE_MALFORMED}, {"26.10", false, UPDATE_INSTALL},
    };
    for (const Case &c : cases) EXPECT_EQ(updater_decide(c.remote, "26.4.13", c.force), c.want) << c.remote << c.force;
}

struct Entry { std::string name, content; int type = AE_IFREG; int mode = 0644; std::string link; };

std::string make_archive(const std::vector<Entry> &entries)
{
    struct archive *a = archive_write_new();
    archive_write_add_filter_xz(a);
    archive_write_set_format_pax_restricted(a);
    std::vector<char> buf(4 << 20);
    size_t used = 0;
    archive_write_open_memory(a, buf.data(), buf.size(), &used);
    for (const Entry &e : entries) {
        struct archive_entry *en = archive_entry_new();
        archive_entry_set_pathname(en, e.name.c_str());
        archive_entry_set_filetype(en, (unsigned)e.type);
        archive_entry_set_perm(en, (mode_t)e.mode);
        if (!e.link.empty()) archive_entry_set_symlink(en, e.link.c_str());
        archive_entry_set_size(en, e.type == AE_IFREG ? (la_int64_t)e.content.size() : 0);
        archive_write_header(a, en);
        if (e.type == AE_IFREG) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(en);
    }
    archive_write_close(a);
    archive_write_free(a);
    return std::string(buf.data(), used);
}

std::string sha_hex(const std::string &bytes)
{
    uint8_t d[32];
    char hex[65];
    sha256(bytes.data(), bytes.size(), d);
    hex_lower(d, 32, hex);
    return hex;
}

// Every file below a folder with its bytes (links by their target).
std::map<std::string, std::string> snapshot(const std::string &dir)
{
    std::map<std::string, std::string> out;
    for (auto &e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_symlink()) out[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file()) out[rel] = test_read_file(e.path().string());
        else out[rel] = "(dir)";
    }
    return out;
}

const char kOldClient[] = "#!/bin/sh\necho old\n";
const char kNewClient[] = "#!/bin/sh\necho relaunched > \"$(dirname \"$0\")/relaunched\"\n";
const char kOldDecoder[] = "#!/bin/sh\necho old decoder\n";
const char kNewDecoder[] = "#!/bin/sh\necho new decoder\n";

class Updater : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(http_init());
        peer = http_peer_start(true);
        ASSERT_NE(peer, nullptr);
        site = http_peer_url(peer, "");
        setenv("QG_UPDATE_CA_FILE", http_peer_cert_path(peer).c_str(), 1);
        dir = test_temp_dir("update");
        install = dir + "/install";
        exe = install + "/quilgrove";
        fresh_install();
        // A desktop notifier of our own that writes down what it was told.
        fs::create_directories(dir + "/bin");
        // It marks each note written in full, after the note: what notes() waits on.
        test_write_file(dir + "/bin/notify-send",
                        "#!/bin/sh\nprintf '%s|' \"$@\" >> \"$(dirname \"$0\")/notes\"\necho >> \"$(dirname \"$0\")/told\"\n", 0755);
        const char *path = std::getenv("PATH");
        saved_path = path ? path : "";
        setenv("PATH", (dir + "/bin:" + saved_path).c_str(), 1);
    }
    // The old client as shipped: its executable, its decoder and its assets, nothing else.
    void fresh_install()
    {
        test_remove_tree(install);
        fs::create_directories(install + "/assets");
        test_write_file(exe, kOldClient, 0755);
        test_write_file(install + "/quilgrove-decoder", kOldDecoder, 0755);
        test_write_file(install + "/assets/old.txt", "old assets");
    }
    void TearDown() override
    {
        updater_set_swap_hook(nullptr);
        setenv("PATH", saved_path.c_str(), 1);
        unsetenv("QG_UPDATE_CA_FILE");
        http_peer_stop(peer);
        test_remove_tree(dir);
    }
    void publish(const std::string &version, const std::string &archive, const std::string &digest, size_t cut = (size_t)-1)
    {
        std::string path = "/build/" + version + "/quilgrove-linux-x64-" + version + ".tar.xz";
        http_peer_set_file(peer, path, archive, cut);
        if (!digest.empty()) http_peer_set_file(peer, path + ".sha256", digest + "  quilgrove-linux-x64.tar.xz\n");
    }
    // The notes once the first is written in full (the notifier runs beside the
    // updater); the bound is only reached by a run that told nothing.
    std::string notes()
    {
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (test_read_file(dir + "/bin/told").empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return test_read_file(dir + "/bin/notes");
    }
    HttpPeer *peer = nullptr;
    std::string site, dir, install, exe, saved_path;
};

// The decoder's mode in the archive (as the executable's) is no matter: it runs.
bool runs_as_installed(const std::string &path)
{
    return (fs::status(path).permissions() & fs::perms::all) == (fs::perms)0755;
}

TEST_F(Updater, WholeUpdateSwapsInTheNewClientAndRelaunchesIt)
{
    std::string archive = make_archive({{"quilgrove/", "", AE_IFDIR, 0755},
                                        {"quilgrove/quilgrove", kNewClient, AE_IFREG, 0755},
                                        {"quilgrove/quilgrove-decoder", kNewDecoder, AE_IFREG, 0644},
                                        {"quilgrove/assets/", "", AE_IFDIR, 0755},
                                        {"quilgrove/assets/new.txt", "new assets"}});
    publish("26.5", archive, sha_hex(archive));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        updater_run_update(site.c_str(), "26.5", exe.c_str(), false);
        _exit(3);   // only reached when the update failed
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(test_read_file(install + "/relaunched"), "relaunched\n");
    EXPECT_EQ(test_read_file(exe), kNewClient);
    EXPECT_EQ(test_read_file(exe + ".old"), kOldClient);
    EXPECT_EQ(test_read_file(install + "/quilgrove-decoder"), kNewDecoder);
    EXPECT_TRUE(runs_as_installed(install + "/quilgrove-decoder"));
    EXPECT_EQ(test_read_file(install + "/quilgrove-decoder.old"), kOldDecoder);
    EXPECT_EQ(test_read_file(install + "/assets/new.txt"), "new assets");
    EXPECT_EQ(test_read_file(install + "/assets.old/old.txt"), "old assets");
    for (auto &e : fs::directory_iterator(install))
        EXPECT_EQ(e.path().filename().string().find(".quilgrove-update"), std::string::npos);   // no staging left
}

// The names in the install folder that a swap left behind.
std::vector<std::string> stage_folders(const std::string &install)
{
    std::vector<std::string> out;
    for (auto &e : fs::directory_iterator(install))
        if (e.path().filename().string().rfind(".quilgrove-update-", 0) == 0) out.push_back(e.path().filename().string());
    return out;
}

// What the client in a folder runs as: "old" or "new", from its executable,
// its decoder and its assets, or "none" for one that is missing.
std::string client_in(const std::string &install)
{
    std::string exe = test_read_file(install + "/quilgrove");
    std::string decoder = test_read_file(install + "/quilgrove-decoder");
    bool old_assets = test_path_exists(install + "/assets/old.txt");
    bool new_assets = test_path_exists(install + "/assets/new.txt");
    std::string binary = exe == kOldClient ? "old" : exe == kNewClient ? "new" : "none";
    std::string decodes = decoder == kOldDecoder ? "old" : decoder == kNewDecoder ? "new" : "none";
    std::string assets = old_assets == new_assets ? "none" : old_assets ? "old" : "new";
    return binary + " binary, " + decodes + " decoder, " + assets + " assets";
}

int g_kill_step;
void exit_at_kill_step(int step)
{
    if (step == g_kill_step) _exit(9);
}

// The swap killed after each of its steps leaves an executable, a decoder and
// an assets folder in place; the next start finishes or rolls back the swap, so
// the client runs with a binary, decoder and assets of one version, and no
// stage is left. An update without a decoder leaves the installed one alone; a
// journal of a swap that did not carry one (no decoder line) is still settled.
TEST_F(Updater, ASwapKilledAtAnyStepIsSettledByTheNextStart)
{
    std::vector<Entry> entries = {{"quilgrove/", "", AE_IFDIR, 0755},
                                  {"quilgrove/quilgrove", kNewClient, AE_IFREG, 0755},
                                  {"quilgrove/assets/sub/", "", AE_IFDIR, 0755},
                                  {"quilgrove/assets/new.txt", "new assets"},
                                  {"quilgrove/assets/sub/more.txt", "more"}};
    std::string without_decoder = make_archive(entries);
    entries.push_back({"quilgrove/quilgrove-decoder", kNewDecoder, AE_IFREG, 0644});
    std::string archive = make_archive(entries);
    publish("26.5", archive, sha_hex(archive));
    publish("26.6", without_decoder, sha_hex(without_decoder));
    struct Case { int step; const char *version, *settled; bool old_journal = false; } cases[] = {
        {UPDATER_STEP_UNPACKED, "26.5", "old binary, old decoder, old assets"},
        {UPDATER_STEP_JOURNAL, "26.5", "old binary, old decoder, old assets"},
        {UPDATER_STEP_EXE, "26.5", "new binary, new decoder, new assets"},
        {UPDATER_STEP_DECODER, "26.5", "new binary, new decoder, new assets"},
        {UPDATER_STEP_ASSETS, "26.5", "new binary, new decoder, new assets"},
        {UPDATER_STEP_OLD_EXE, "26.5", "new binary, new decoder, new assets"},
        {UPDATER_STEP_OLD_DECODER, "26.5", "new binary, new decoder, new assets"},
        {UPDATER_STEP_OLD_ASSETS, "26.5", "new binary, new decoder, new assets"},
        {UPDATER_STEP_JOURNAL, "26.6", "old binary, old decoder, old assets"},
        {UPDATER_STEP_EXE, "26.6", "new binary, old decoder, new assets"},
        {UPDATER_STEP_EXE, "26.6", "new binary, old decoder, new assets", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("killed after step " + std::to_string(c.step) + " of " + c.version);
        bool decoder = std::string(c.version) == "26.5";
        fresh_install();
        g_kill_step = c.step;
        std::string lines = dir + "/child-lines";
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (!std::freopen(lines.c_str(), "w", stdout)) _exit(4);
            log_set_verbose(1);
            updater_set_swap_hook(exit_at_kill_step);
            updater_install(site.c_str(), c.version, exe.c_str());
            _exit(3);   // the swap ran past its kill step
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 9);
        std::string left = client_in(install);
        EXPECT_EQ(left.find("none"), std::string::npos) << left;
        EXPECT_FALSE(stage_folders(install).empty()) << "the stage stays for the next start";
        bool warned = test_read_file(lines).find("Updater: warning: update archive had no quilgrove-decoder\n") != std::string::npos;
        EXPECT_EQ(warned, !decoder && c.step >= UPDATER_STEP_JOURNAL);
        if (c.old_journal)   // as a swap before updates carried a decoder wrote it
            for (const std::string &stage : stage_folders(install)) {
                std::string journal = install + "/" + stage + "/swap-journal", text = test_read_file(journal);
                ASSERT_TRUE(test_write_file(journal, text.substr(0, text.find('\n') + 1)));
            }

        updater_recover(exe.c_str());
        EXPECT_EQ(client_in(install), c.settled);
        EXPECT_TRUE(stage_folders(install).empty());
        if (std::string(c.settled).rfind("new", 0) == 0) {
            EXPECT_EQ(test_read_file(install + "/assets/sub/more.txt"), "more");
            EXPECT_EQ(test_read_file(exe + ".old"), kOldClient);
            EXPECT_EQ(test_read_file(install + "/assets.old/old.txt"), "old assets");
            EXPECT_EQ(test_read_file(install + "/quilgrove-decoder.old"), decoder ? kOldDecoder : "");
        }
        EXPECT_TRUE(runs_as_installed(install + "/quilgrove-decoder"));
        EXPECT_EQ(std::system(("'" + exe + "' > /dev/null").c_str()), 0) << "the settled client runs";
        auto settled = snapshot(install);
        updater_recover(exe.c_str());
        EXPECT_EQ(snapshot(install), settled) << "a second start finds nothing to do";
    }
}

// The new assets failing to go in after the new executable and decoder did:
// the old ones go back, the install is as it was and the stage is gone.
std::string g_install;
void take_staged_assets(int step)
{
    if (step != UPDATER_STEP_DECODER) return;
    for (const std::string &stage : stage_folders(g_install))
        fs::rename(g_install + "/" + stage + "/swap-assets", g_install + "/../taken");
}

TEST_F(Updater, AssetsThatCannotGoInPutTheOldExecutableAndDecoderBack)
{
    std::string archive = make_archive({{"quilgrove", kNewClient, AE_IFREG, 0755},
                                        {"quilgrove-decoder", kNewDecoder, AE_IFREG, 0755},
                                        {"assets/new.txt", "new assets"}});
    publish("26.5", archive, sha_hex(archive));
    auto before = snapshot(install);
    g_install = install;
    updater_set_swap_hook(take_staged_assets);
    EXPECT_FALSE(updater_install(site.c_str(), "26.5", exe.c_str()));
    EXPECT_EQ(snapshot(install), before);
    EXPECT_EQ(test_read_file(dir + "/taken/new.txt"), "new assets") << "the swap got as far as the assets";
    EXPECT_NE(notes().find("could not install updated assets"), std::string::npos);
}

// A start removes stage folders no updater holds (a download or unpack cut
// short) and leaves alone the one an updater beside it is using, and anything
// under such a name that is no folder of its own.
TEST_F(Updater, AStartRemovesOnlyStagesNoUpdaterHolds)
{
    fs::create_directories(install + "/.quilgrove-update-stale/quilgrove/assets");
    test_write_file(install + "/.quilgrove-update-stale/quilgrove/quilgrove", kNewClient, 0755);
    fs::create_directories(install + "/.quilgrove-update-live");
    test_write_file(install + "/.quilgrove-update-live/part", "downloading");
    fs::create_directories(dir + "/elsewhere");
    test_write_file(dir + "/elsewhere/keep", "keep");
    fs::create_directory_symlink(dir + "/elsewhere", install + "/.quilgrove-update-link");
    int held = open((install + "/.quilgrove-update-live").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    updater_recover(exe.c_str());
    EXPECT_FALSE(test_path_exists(install + "/.quilgrove-update-stale"));
    EXPECT_EQ(test_read_file(install + "/.quilgrove-update-live/part"), "downloading");
    EXPECT_EQ(test_read_file(install + "/.quilgrove-update-link/keep"), "keep");
    EXPECT_EQ(client_in(install), "old binary, old decoder, old assets");
    close(held);
    updater_recover(exe.c_str());
    EXPECT_FALSE(test_path_exists(install + "/.quilgrove-update-live"));
}

TEST_F(Updater, UnsafeOrDamagedArchivesChangeNothing)
{
    std::string good = make_archive({{"quilgrove", kNewClient, AE_IFREG, 0755}, {"assets/new.txt", "new"}});
    struct Bad { const char *what; std::string archive, digest; size_t cut; } bads[] = {
        {"dot-dot", make_archive({{"quilgrove", kNewClient, AE_IFREG, 0755}, {"assets/../../escape", "x"}}), "", (size_t)-1},
        {"absolute", make_archive({{"quilgrove", kNewClient, AE_IFREG, 0755}, {"/tmp/qg-absolute", "x"}}), "", (size_t)-1},
        {"link out", make_archive({{"assets", "", AE_IFLNK, 0777, "/etc"}, {"quilgrove", kNewClient, AE_IFREG, 0755}}), "",
         (size_t)-1},
        {"device", make_archive({{"quilgrove", kNewClient, AE_IFREG, 0755}, {"dev", "", AE_IFCHR}}), "", (size_t)-1},
        {"no client", make_archive({{"assets/new.txt", "new"}}), "", (size_t)-1},
        {"wrong digest", good, std::string(64, 'a'), (size_t)-1},
        {"no digest", good, "-", (size_t)-1},
        {"cut download", good, "", good.size() / 2},
    };
    auto before = snapshot(install);
    int version = 0;
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.what);
        std::string v = "26.6." + std::to_string(version++);
        std::string digest = b.digest.empty() ? sha_hex(b.archive) : b.digest == "-" ? "" : b.digest;
        publish(v, b.archive, digest, b.cut);
        EXPECT_FALSE(updater_install(site.c_str(), v.c_str(), exe.c_str()));
        EXPECT_EQ(snapshot(install), before);
    }
    EXPECT_FALSE(fs::exists("/tmp/qg-absolute"));
    EXPECT_FALSE(fs::exists(dir + "/escape"));
    std::string told = notes();
    EXPECT_NE(told.find("-u|critical|QuilGrove|Update failed: "), std::string::npos) << told;
    EXPECT_NE(told.find("You can keep using this version."), std::string::npos);
}

TEST_F(Updater, OnlyHttpsAndOnlyTheBuiltInSite)
{
    HttpPeer *plain = http_peer_start(false);
    ASSERT_NE(plain, nullptr);
    std::string archive = make_archive({{"quilgrove", kNewClient, AE_IFREG, 0755}});
    http_peer_set_file(plain, "/build/26.5/quilgrove-linux-x64-26.5.tar.xz", archive);
    http_peer_set_file(plain, "/build/26.5/quilgrove-linux-x64-26.5.tar.xz.sha256", sha_hex(archive));
    http_peer_set_file(plain, "/latestclient.txt", "26.5\n");
    char text[128];
    EXPECT_EQ(updater_fetch_version(http_peer_url(plain, "/latestclient.txt").c_str(), false, text, sizeof text), VERSION_UNREACHABLE);
    EXPECT_FALSE(updater_install(http_peer_url(plain, "").c_str(), "26.5", exe.c_str()));
    EXPECT_TRUE(http_peer_requests(plain).empty());
    // Redirected from HTTPS to plain HTTP: refused too.
    std::string hop = http_peer_url(peer, "/redirect?to=" + http_peer_url(plain, "/latestclient.txt"));
    EXPECT_EQ(updater_fetch_version(hop.c_str(), false, text, sizeof text), VERSION_UNREACHABLE);
    EXPECT_TRUE(http_peer_requests(plain).empty());
    http_peer_stop(plain);

    http_peer_set_file(peer, "/latestclient.txt", "26.4.13 \r\n");
    ASSERT_EQ(updater_fetch_version((site + "/latestclient.txt").c_str(), false, text, sizeof text), VERSION_TEXT);
    EXPECT_STREQ(text, "26.4.13");
    unsetenv("QG_UPDATE_CA_FILE");   // the peer's certificate is then unknown
    EXPECT_EQ(updater_fetch_version((site + "/latestclient.txt").c_str(), false, text, sizeof text), VERSION_UNREACHABLE);

    size_t seen = http_peer_requests(peer).size();
    updater_check_and_update(nullptr);   // "--host" elsewhere or "--local": no request at all
    EXPECT_EQ(http_peer_requests(peer).size(), seen);
    EXPECT_FALSE(updater_was_offline());
}

// With -v the check names both versions whenever the service's differs from
// ours, also when that one is not newer; an equal one says nothing.
TEST_F(Updater, VersionLineWheneverTheVersionsDiffer)
{
    // An answer that is no version text (too long, a NUL inside) is a malformed
    // version, not an unreachable service: the offline flag stays clear.
    struct Case { std::string remote; const char *line; } cases[] = {
        {"26.4.12\n", "Updater: local=26.4.13 remote=26.4.12\n"},
        {"26.4.13\n", ""},
        {"26\n", "Updater: ignoring malformed remote version '26'\n"},
        {std::string(300, '2'), "Updater: ignoring malformed remote version ''\n"},
        {std::string("26.4.14\0x", 9), "Updater: ignoring malformed remote version ''\n"},
    };
    log_set_verbose(1);
    for (const Case &c : cases) {
        http_peer_set_file(peer, "/latestclient.txt", c.remote);
        testing::internal::CaptureStdout();
        updater_check_and_update(site.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.remote;
        EXPECT_FALSE(updater_was_offline());
    }
    log_set_verbose(0);
    EXPECT_EQ(test_read_file(exe), kOldClient) << "nothing newer: nothing installed";
}

}  // namespace
