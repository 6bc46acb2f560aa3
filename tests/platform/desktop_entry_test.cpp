// Desktop integration of start-up against a temporary HOME: entry text and its
// reader, install-root rules, migration of user files, and the handler tools,
// which are replaced by recording stand-ins on PATH.
#include "platform/app.h"
#include "platform/files.h"
#include "platform/log.h"
#include "platform/worker.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>

namespace {

// Looks keys up in one fixed text. A key has to match from the start of a line up to its '=', so
// "xec" is not found although it stands inside "Exec=". A key with an empty value, such as Icon,
// counts as not found.
TEST(DesktopEntryValue, Lookup)
{
    // The Path line carries two blanks and a quote before the value, and a quote, a tab, a blank
    // and a CR after it. All of these go, which leaves "/opt/qg". Inside "Play games" the blank
    // stays, since only the ends of a value are trimmed.
    const char *text = "Exec=/first -- %u\nName=QuilGrove\nPath=  \"/opt/qg\"\t \r\nIcon=\nExec2=x\n"
                       "Comment=Play games\nTerminal=false";
    struct Case { const char *key; bool found; const char *value; } cases[] = {
        {"Exec", true, "/first"},            // at the very start; first word only
        {"Name", true, "QuilGrove"},
        {"Path", true, "/opt/qg"},           // blanks, tabs, quotes and CR trimmed
        {"Icon", false, ""},
        {"Comment", true, "Play games"},     // blanks kept inside other values
        {"Terminal", true, "false"},         // last line without a line end
        {"Missing", false, ""},
        {"xec", false, ""},
    };
    for (auto &c : cases) {
        // Left uninitialised on purpose of the check below: the rows that are not found still
        // compare equal to "", so the reader has to terminate the buffer even when it returns
        // false.
        char out[1024];
        EXPECT_EQ(desktop_entry_value(text, c.key, out), c.found) << c.key;
        EXPECT_STREQ(out, c.value) << c.key;
    }
    char out[1024];
    // A value longer than the buffer is cut, not refused: of 3000 characters the first 1023 fit
    // beside the terminator in 1024 bytes, and the lookup still returns true. Each buffer handed
    // to the reader in these tests has that size.
    std::string long_value = "Name=" + std::string(3000, 'n');
    EXPECT_TRUE(desktop_entry_value(long_value.c_str(), "Name", out));
    EXPECT_EQ(std::string(out).size(), 1023u);
}

// Pins the written entry byte for byte, then sends awkward paths through the writer and back
// through the reader. The two have to agree on quoting, because an earlier install is found again
// by reading its entry.
TEST(DesktopEntryText, ExactTextAndQuotedPathsReadBack)
{
    char buf[4096];
    ASSERT_TRUE(desktop_entry_text(buf, sizeof buf, "/h/.local/share/quilgrove/quilgrove.png", "/opt/qg",
                                   "/opt/qg/quilgrove"));
    EXPECT_STREQ(buf, "[Desktop Entry]\nType=Application\nName=QuilGrove\nGenericName=QuilGrove Game Client\n"
                      "Comment=Play games on QuilGrove\nIcon=/h/.local/share/quilgrove/quilgrove.png\n"
                      "Path=/opt/qg\nStartupWMClass=quilgrove\nMimeType=x-scheme-handler/quilgrove;\n"
                      "Categories=Game;\nTerminal=false\nSingleMainWindow=true\n"
                      "Exec=\"/opt/qg/quilgrove\" -- %u\n");

    // Blanks, quotes, a backslash, '%', '$' and backquotes mean something in an Exec line, so the
    // writer has to escape them and the reader has to undo it. The last path starts with a blank,
    // which tells quoted values from trimmed ones.
    const char *dirs[] = {"/home/a b/My Games", "/tmp/it's \"here\" now", "/x/back\\slash", "/x/100%/$HOME/`id`",
                          " /lead"};
    for (const char *d : dirs) {
        std::string exe = std::string(d) + "/quilgrove";
        ASSERT_TRUE(desktop_entry_text(buf, sizeof buf, "/i.png", d, exe.c_str())) << d;
        char path[1024], exec[1024];
        ASSERT_TRUE(desktop_entry_value(buf, "Path", path)) << d;
        ASSERT_TRUE(desktop_entry_value(buf, "Exec", exec)) << d;
        // Exec is quoted, so even the leading blank of " /lead" survives. The reader stops at the
        // closing quote, which drops the trailing "-- %u" from the result.
        EXPECT_EQ(std::string(exec), exe) << buf;
        // Path is written without quotes and the reader trims its ends, so a directory that starts
        // with a blank cannot come back unchanged and is left out of this comparison.
        if (d[0] != ' ') EXPECT_STREQ(path, d) << buf;
    }
    // The fixed lines alone are longer than 64 bytes. The writer has to report that with false, so
    // that a caller never stores an entry that was cut short.
    char small[64];
    EXPECT_FALSE(desktop_entry_text(small, sizeof small, "/i.png", "/p", "/p/q"));
}

TEST(DataDir, TrailingSeparatorsAreCut)
{
    // Slashes and backslashes both count as separators: "/opt/qg\\//" ends in one backslash and
    // two slashes, and all three are cut. A lone "/" is kept and then joined with another slash,
    // hence "//options.cfg". An empty or null directory gives the bare name, relative to the
    // working directory.
    struct Case { const char *dir; const char *path; } cases[] = {
        {"/opt/qg/", "/opt/qg/options.cfg"},
        {"/opt/qg\\//", "/opt/qg/options.cfg"},
        {"/", "//options.cfg"},
        {"", "options.cfg"},
        {nullptr, "options.cfg"},
    };
    for (auto &c : cases) {
        platform_set_data_dir(c.dir);
        char out[256];
        ASSERT_TRUE(platform_data_path("options.cfg", out, sizeof out));
        EXPECT_STREQ(out, c.path);
    }
    // "options.cfg" needs 12 bytes with its terminator, so 8 are too few. The empty name would
    // fit, which shows that it is refused for itself and not for its length.
    char tiny[8];
    EXPECT_FALSE(platform_data_path("options.cfg", tiny, sizeof tiny));
    EXPECT_FALSE(platform_data_path("", tiny, sizeof tiny));
    // The data directory is state of the whole process, so it is cleared again for the tests that
    // run after this one.
    platform_set_data_dir("");
}

class DesktopFixture : public testing::Test {
protected:
    std::string root, home, bin, log, old_home, old_path;
    void SetUp() override
    {
        root = test_temp_dir("desktop");
        ASSERT_FALSE(root.empty());
        home = root + "/home";
        bin = root + "/bin";
        log = root + "/tools.log";
        mkdir(home.c_str(), 0755);
        mkdir(bin.c_str(), 0755);
        // Recording stand-ins for the two desktop tools.
        for (const char *tool : {"xdg-mime", "update-desktop-database"}) {
            // Each call appends one line with the tool's name and its arguments, so the log shows
            // which tools ran, how often and in what order. The log's path stands in single quotes
            // to survive blanks.
            std::string script = std::string("#!/bin/sh\necho \"") + tool + " $*\" >> '" + log + "'\n";
            ASSERT_TRUE(test_write_file(bin + "/" + tool, script, 0755));
        }
        // getenv returns null for an unset variable, and a std::string must not be built from
        // null.
        old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("HOME", home.c_str(), 1);
        setenv("PATH", (bin + ":" + old_path).c_str(), 1);
        platform_set_data_dir("");
    }
    void TearDown() override
    {
        setenv("HOME", old_home.c_str(), 1);
        setenv("PATH", old_path.c_str(), 1);
        platform_set_data_dir("");
        test_remove_tree(root);
    }
    std::string entry() const { return home + "/.local/share/applications/quilgrove.desktop"; }
    // An install root with an assets folder, the icon and the executable's place.
    std::string make_install(const std::string &name, bool nested_bin)
    {
        // Only the folders and the icon are created. The returned executable path names a file
        // that does not exist, which is enough because the tests work with its path alone. With
        // nested_bin the assets lie one level above the executable's directory.
        std::string dir = root + "/" + name;
        mkdir(dir.c_str(), 0755);
        mkdir((dir + "/assets").c_str(), 0755);
        // The install's name is part of the icon's text, so a test can tell whose icon was copied
        // into HOME: install "a" gives "PNG-a".
        test_write_file(dir + "/assets/quilgrove.png", "PNG-" + name);
        std::string exe_dir = dir;
        if (nested_bin) {
            exe_dir = dir + "/bin";
            mkdir(exe_dir.c_str(), 0755);
        }
        return exe_dir + "/quilgrove";
    }
};

// The first call writes the entry, copies the icon, runs both tools and sets the data directory,
// and returns true. A second call with the same arguments finds the entry current and returns
// false.
TEST_F(DesktopFixture, WritesEntryOnceAndRegistersTheHandler)
{
    std::string exe = make_install("Quil Grove \"v2\"", false);
    std::string cwd = root + "/Quil Grove \"v2\"";
    ASSERT_TRUE(app_update_desktop_entry(home.c_str(), exe.c_str(), cwd.c_str()));
    std::string text = test_read_file(entry());
    char want[4096];
    std::string icon = home + "/.local/share/quilgrove/quilgrove.png";
    ASSERT_TRUE(desktop_entry_text(want, sizeof want, icon.c_str(), cwd.c_str(), exe.c_str()));
    EXPECT_EQ(text, want);
    EXPECT_EQ(test_read_file(icon), "PNG-Quil Grove \"v2\"");
    // The log is complete as soon as the call returns, so this form waits for its tools. The
    // handler is registered before the database is refreshed.
    EXPECT_EQ(test_read_file(log), "xdg-mime default quilgrove.desktop x-scheme-handler/quilgrove\n"
                                   "update-desktop-database " + home + "/.local/share/applications\n");
    char data[1200];
    ASSERT_TRUE(platform_data_path("options.cfg", data, sizeof data));
    EXPECT_EQ(std::string(data), cwd + "/options.cfg");

    // Unchanged: not rewritten, no tools, no data directory set.
    platform_set_data_dir("");
    struct stat before, after;
    stat(entry().c_str(), &before);
    EXPECT_FALSE(app_update_desktop_entry(home.c_str(), exe.c_str(), cwd.c_str()));
    stat(entry().c_str(), &after);
    // The same inode shows that the file was not replaced: a new file renamed over it would have
    // the same text but another inode.
    EXPECT_EQ(before.st_ino, after.st_ino);
    std::string calls = test_read_file(log);
    // Still the two lines of the first call, one for each tool.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2);
    ASSERT_TRUE(platform_data_path("options.cfg", data, sizeof data));
    EXPECT_STREQ(data, "options.cfg");
    EXPECT_TRUE(test_read_file(entry() + ".tmp" + std::to_string(getpid())).empty());
}

// An entry that is current but whose icon is gone (written before the icon
// shipped, or removed) gets the icon again without being rewritten.
TEST_F(DesktopFixture, ACurrentEntryWithoutItsIconGetsItBack)
{
    std::string exe = make_install("qg", false);
    std::string cwd = root + "/qg";
    ASSERT_TRUE(app_update_desktop_entry(home.c_str(), exe.c_str(), cwd.c_str()));
    std::string icon = home + "/.local/share/quilgrove/quilgrove.png";
    ASSERT_EQ(unlink(icon.c_str()), 0);
    // The return value speaks of the entry alone: it is false here although the icon is copied
    // again.
    EXPECT_FALSE(app_update_desktop_entry(home.c_str(), exe.c_str(), cwd.c_str()));
    EXPECT_EQ(test_read_file(icon), "PNG-qg");
    std::string calls = test_read_file(log);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n'), 2) << "not registered again";
}

// Start-up's form: an earlier root's user files and the data folder are in
// place when it returns; the entry, the icon and the tools come from the
// worker, and a worker stopped before the job still leaves them written.
TEST_F(DesktopFixture, BesideTheFrameMigratesFirstAndWritesOnTheWorker)
{
    // This first call makes "old" the install that the entry names, which is where the next one
    // takes its user files from. In the loop "a" copies from "old", and "b" then copies from "a",
    // because the entry has moved on by that time.
    std::string old_exe = make_install("old", false);
    std::string old_root = root + "/old";
    ASSERT_TRUE(app_update_desktop_entry(home.c_str(), old_exe.c_str(), old_root.c_str()));
    test_write_file(old_root + "/quilgrove_session.dat", "token-old\n", 0600);
    std::string icon = home + "/.local/share/quilgrove/quilgrove.png";
    for (bool stop_first : {false, true}) {
        SCOPED_TRACE(stop_first ? "worker stopped first" : "worker drained");
        std::string name = stop_first ? "b" : "a";
        std::string exe = make_install(name, false), cwd = root + "/" + name;
        platform_set_data_dir("");
        // The log grows over the rounds, so its length is kept here and only what this round adds
        // is compared below.
        size_t logged = test_read_file(log).size();
        app_update_desktop_entry_beside(home.c_str(), exe.c_str(), cwd.c_str());
        EXPECT_EQ(test_read_file(cwd + "/quilgrove_session.dat"), "token-old\n");   // before it returned
        char data[1200];
        ASSERT_TRUE(platform_data_path("options.cfg", data, sizeof data));
        EXPECT_EQ(std::string(data), cwd + "/options.cfg");
        // Stopping the worker has to finish the queued job, not drop it. This round comes second,
        // so the draining round before it has a worker that was not yet stopped.
        if (stop_first) worker_shutdown();
        else worker_drain();
        char exec[1024];
        EXPECT_TRUE(desktop_entry_value(test_read_file(entry()).c_str(), "Exec", exec));
        EXPECT_EQ(std::string(exec), exe);
        EXPECT_EQ(test_read_file(icon), "PNG-" + name);
        EXPECT_EQ(test_read_file(log).substr(logged), "xdg-mime default quilgrove.desktop x-scheme-handler/quilgrove\n"
                                                      "update-desktop-database " + home + "/.local/share/applications\n");
    }
    platform_set_data_dir("");
}

// The build makes the icon: a square picture with see-through corners.
TEST(DesktopIcon, TheBuildShipsTheIcon)
{
    int w = 0, h = 0, comp = 0;
    std::string path = std::string(QG_SOURCE_DIR) + "/assets/quilgrove.png";
    // The 4 asks for RGBA pixels whatever the file holds, so alpha is each pixel's fourth byte;
    // comp receives the file's own channel count.
    unsigned char *px = stbi_load(path.c_str(), &w, &h, &comp, 4);
    ASSERT_NE(px, nullptr) << path;
    EXPECT_EQ(w, 256);
    EXPECT_EQ(h, 256);
    EXPECT_EQ(px[3], 0) << "corner";
    // Alpha of the pixel at x 20, y 128, in rows of 256 pixels: (128 * 256 + 20) * 4 + 3 = 131155.
    // It lies near the left edge at half height, where the picture has to be opaque.
    EXPECT_EQ(px[((size_t)128 * 256 + 20) * 4 + 3], 255) << "inside";
    stbi_image_free(px);
}

// The old root has settings, two session files and a folder under a session file's name; the new
// root has only settings. Regular files that the new root lacks are copied, its own settings stay,
// and the folder is passed over.
TEST_F(DesktopFixture, MovingTheInstallMigratesUserFiles)
{
    std::string old_exe = make_install("old", false);
    std::string old_root = root + "/old";
    ASSERT_TRUE(app_update_desktop_entry(home.c_str(), old_exe.c_str(), old_root.c_str()));
    test_write_file(old_root + "/options.cfg", "antialias=4\n");
    test_write_file(old_root + "/quilgrove_session.dat", "token-old\n", 0600);
    test_write_file(old_root + "/quilgrove_session_vid3.dat", "vid3\n");
    mkdir((old_root + "/quilgrove_session_vid1.dat").c_str(), 0755);   // not a regular file

    std::string new_exe = make_install("new", false);
    std::string new_root = root + "/new";
    test_write_file(new_root + "/options.cfg", "antialias=0\n");
    char found[1024];
    // Has to run before the next update, which rewrites the entry to name the new root.
    ASSERT_TRUE(platform_find_install_dir(found, sizeof found));
    EXPECT_EQ(std::string(found), old_root);
    ASSERT_TRUE(app_update_desktop_entry(home.c_str(), new_exe.c_str(), new_root.c_str()));

    EXPECT_EQ(test_read_file(new_root + "/options.cfg"), "antialias=0\n");   // its own, kept
    EXPECT_EQ(test_read_file(new_root + "/quilgrove_session.dat"), "token-old\n");
    EXPECT_EQ(test_read_file(new_root + "/quilgrove_session_vid3.dat"), "vid3\n");
    EXPECT_FALSE(test_path_exists(new_root + "/quilgrove_session_vid1.dat"));
    EXPECT_FALSE(test_path_exists(new_root + "/quilgrove_session_vid2.dat"));
    struct stat st;
    ASSERT_EQ(stat((new_root + "/quilgrove_session.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);   // private files stay private
    char exec[1024];
    EXPECT_TRUE(desktop_entry_value(test_read_file(entry()).c_str(), "Exec", exec));
    EXPECT_EQ(std::string(exec), new_exe);
}

// Covers a copy that fails, one that succeeds and calls with nothing to do. None may leave a
// temporary file, and only a migration that went through may mark its root as done.
TEST_F(DesktopFixture, MigrationLeavesNoPartialCopies)
{
    std::string a = root + "/a", b = root + "/b", c = root + "/c", d = root + "/d";
    for (const std::string &r : {a, b, c, d}) mkdir(r.c_str(), 0755);
    std::string big(100000, 'q');
    test_write_file(a + "/options.cfg", big);
    chmod(b.c_str(), 0555);   // new root not writable: the copy fails, nothing is left there
    platform_migrate_user_files(a.c_str(), (b + "/").c_str());
    chmod(b.c_str(), 0755);
    // Root ignores the permission bits, so for that user the copy into the read-only folder
    // succeeds and there is no failure to check.
    if (geteuid() != 0) {
        EXPECT_FALSE(test_path_exists(b + "/options.cfg"));
        // This file marks a root as migrated into. It must be absent after a failure, or the
        // second call below would skip the copy.
        EXPECT_FALSE(test_path_exists(b + "/.quilgrove-migrated"));
        platform_migrate_user_files(a.c_str(), b.c_str());
        EXPECT_EQ(test_read_file(b + "/options.cfg"), big) << "a failed migration is tried again";
    }
    EXPECT_FALSE(test_path_exists(b + "/options.cfg.tmp" + std::to_string(getpid())));

    int verbose = log_verbose();
    log_set_verbose(1);
    testing::internal::CaptureStdout();
    platform_migrate_user_files(a.c_str(), c.c_str());
    // options.cfg is the only user file in the old root so far, hence exactly one line. The
    // session file is added further down, after this check.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Migrated options.cfg -> " + c + "\n") << "each copied file, untagged";
    log_set_verbose(verbose);
    EXPECT_EQ(test_read_file(c + "/options.cfg"), big);
    EXPECT_FALSE(test_path_exists(c + "/options.cfg.tmp" + std::to_string(getpid())));

    // Equal, empty or missing roots do nothing.
    test_write_file(a + "/quilgrove_session.dat", "s");
    platform_migrate_user_files(a.c_str(), (a + "//").c_str());
    platform_migrate_user_files("", d.c_str());
    platform_migrate_user_files((root + "/missing").c_str(), d.c_str());
    EXPECT_FALSE(test_path_exists(d + "/quilgrove_session.dat"));
    // A call that did nothing must not mark the root, or a later migration with a real source
    // would be skipped.
    EXPECT_FALSE(test_path_exists(d + "/.quilgrove-migrated"));
}

// What the new root already holds is never replaced, whatever it is, and a
// root migrated into once is not migrated into again.
TEST_F(DesktopFixture, MigrationKeepsWhatTheNewRootHas)
{
    std::string a = root + "/a";
    mkdir(a.c_str(), 0755);
    test_write_file(a + "/options.cfg", "music=0.30\n");
    test_write_file(a + "/quilgrove_session.dat", "token-A\n", 0600);
    struct Case { const char *what; std::string options, session; } cases[] = {
        // "" nothing there, "dir" a folder, "link" a link to nowhere, else the file's text
        {"both its own", "music=0.70\n", "token-B\n"},
        {"settings only", "music=0.70\n", ""},
        {"session only", "", "token-B\n"},
        {"a folder and a dangling link", "dir", "link"},
        {"nothing", "", ""},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string b = root + "/b" + std::to_string(n++);
        mkdir(b.c_str(), 0755);
        // Sets up one name in the new root as the table's word tells. The ASSERT inside leaves
        // only this lambda, not the test.
        auto place = [&](const std::string &name, const std::string &what) {
            if (what == "dir") mkdir((b + "/" + name).c_str(), 0755);
            else if (what == "link") ASSERT_EQ(symlink((root + "/nowhere").c_str(), (b + "/" + name).c_str()), 0);
            else if (!what.empty()) test_write_file(b + "/" + name, what);
        };
        place("options.cfg", c.options);
        place("quilgrove_session.dat", c.session);
        platform_migrate_user_files(a.c_str(), b.c_str());
        auto expect = [&](const std::string &name, const std::string &what, const std::string &a_text) {
            struct stat st;
            // A folder can be checked with stat, but the dangling link needs lstat: stat would
            // follow it to a target that does not exist and fail.
            if (what == "dir") EXPECT_TRUE(stat((b + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) << name;
            else if (what == "link") EXPECT_TRUE(lstat((b + "/" + name).c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << name;
            else EXPECT_EQ(test_read_file(b + "/" + name), what.empty() ? a_text : what) << name;
        };
        expect("options.cfg", c.options, "music=0.30\n");
        expect("quilgrove_session.dat", c.session, "token-A\n");
        // Opening the link for writing would create its target, so this shows that nothing was
        // copied through it.
        EXPECT_FALSE(test_path_exists(root + "/nowhere"));

        // Once: a file the new root gave up since (signed out) does not come back.
        unlink((b + "/quilgrove_session.dat").c_str());
        platform_migrate_user_files(a.c_str(), b.c_str());
        // Holds for each row, also where the first call had nothing to copy because both names
        // were taken: the root is marked as migrated all the same.
        EXPECT_FALSE(test_path_exists(b + "/quilgrove_session.dat"));
    }
    EXPECT_EQ(test_read_file(a + "/quilgrove_session.dat"), "token-A\n") << "the old root's files stay";
}

// Two installs on one HOME, started in turn: each keeps its own settings and
// sign-in, however often the desktop entry moves between them.
TEST_F(DesktopFixture, TwoInstallsOnOneHomeKeepTheirOwnFiles)
{
    std::string a_exe = make_install("a", false), b_exe = make_install("b", false);
    std::string a = root + "/a", b = root + "/b";
    test_write_file(a + "/options.cfg", "music=0.30\nui_scale=1.50\n");
    test_write_file(a + "/quilgrove_session.dat", "token-A\n", 0600);
    test_write_file(b + "/options.cfg", "music=0.70\nui_scale=1.00\n");
    test_write_file(b + "/quilgrove_session.dat", "token-B\n", 0600);
    for (int round = 0; round < 2; round++) {
        // Every call returns true because the entry names the other install each time, or does not
        // exist yet on the very first. Each one therefore has another root to migrate from, yet
        // finds both files already in place.
        ASSERT_TRUE(app_update_desktop_entry(home.c_str(), a_exe.c_str(), a.c_str()));
        ASSERT_TRUE(app_update_desktop_entry(home.c_str(), b_exe.c_str(), b.c_str()));
    }
    EXPECT_EQ(test_read_file(a + "/options.cfg"), "music=0.30\nui_scale=1.50\n");
    EXPECT_EQ(test_read_file(a + "/quilgrove_session.dat"), "token-A\n");
    EXPECT_EQ(test_read_file(b + "/options.cfg"), "music=0.70\nui_scale=1.00\n");
    EXPECT_EQ(test_read_file(b + "/quilgrove_session.dat"), "token-B\n");
    platform_set_data_dir("");
}

TEST_F(DesktopFixture, PreviousInstallRootRules)
{
    std::string dir = root + "/inst";
    mkdir(dir.c_str(), 0755);
    mkdir((dir + "/bin").c_str(), 0755);
    mkdir((dir + "/assets").c_str(), 0755);
    std::string plain = root + "/plain";
    mkdir(plain.c_str(), 0755);
    // No update call runs in this test, so the folders for the hand-written entries are made here.
    mkdir((home + "/.local").c_str(), 0755);
    mkdir((home + "/.local/share").c_str(), 0755);
    mkdir((home + "/.local/share/applications").c_str(), 0755);
    // A root with an assets folder wins over one that merely exists. In the third row Path exists
    // without assets, and Exec's own directory has none either, but its parent does, so the parent
    // is the answer. Without assets an existing directory is still accepted, while a missing one
    // is not.
    struct Case { std::string text; bool found; std::string want; } cases[] = {
        {"Path=" + dir + "/\nExec=/nowhere/quilgrove -- %u\n", true, dir},       // Path with assets
        {"Path=" + plain + "\n", true, plain},                                     // no Exec
        {"Path=" + plain + "\nExec=" + dir + "/bin/quilgrove -- %u\n", true, dir}, // parent holds assets
        {"Exec=\"" + dir + "/quilgrove\" -- %u\n", true, dir},
        {"Exec=" + plain + "/quilgrove\n", true, plain},                           // exists, no assets
        {"Exec=/does/not/exist/quilgrove\n", false, ""},
        {"Exec=quilgrove -- %u\n", false, ""},                                     // a bare name: no directory
        {"Name=x\n", false, ""},
    };
    for (auto &c : cases) {
        test_write_file(entry(), c.text);
        char out[1024];
        EXPECT_EQ(platform_find_install_dir(out, sizeof out), c.found) << c.text;
        // Also compared for the rows that are not found, so the buffer has to hold an empty string
        // after a refusal.
        EXPECT_EQ(std::string(out), c.want) << c.text;
    }
    setenv("HOME", "", 1);
    char out[1024];
    EXPECT_FALSE(platform_find_install_dir(out, sizeof out));
}

// The root is the executable's directory, or its parent when only that one holds assets. The
// executables are never created, so path and folders alone decide. A path without a directory part
// is refused, since it names no place to start from.
TEST_F(DesktopFixture, InstallRoot)
{
    std::string flat = make_install("flat", false);
    std::string nested = make_install("nested", true);
    std::string bare = root + "/bare";
    mkdir(bare.c_str(), 0755);
    struct Case { std::string exe; bool ok; std::string want; } cases[] = {
        {flat, true, root + "/flat"},
        {nested, true, root + "/nested"},          // only the parent holds assets
        {bare + "/quilgrove", true, bare},          // neither: the executable's directory
        {"quilgrove", false, ""},
        {"", false, ""},
    };
    for (auto &c : cases) {
        char out[1024] = "";
        EXPECT_EQ(app_install_root(c.exe.c_str(), out, sizeof out), c.ok) << c.exe;
        if (c.ok) EXPECT_EQ(std::string(out), c.want);
    }
    char self[1024];
    EXPECT_TRUE(platform_exe_path(self));
    EXPECT_EQ(self[0], '/');
}

} // namespace
