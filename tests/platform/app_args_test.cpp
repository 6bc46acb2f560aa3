// Command-line parsing of start-up: verbose flag, first mode and window size,
// editor options, join arguments, "--connect" forms, sign-in options, help,
// version and refusals.
#include "platform/app.h"
#include "net/web/webapi.h"
#include "platform/log.h"
#include "platform/updater.h"
#include "tests/support/command_line.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The flag counts only as a whole word, at whatever position it stands. The near misses "-vv",
// "-verbose" and "--verbose=1" would pass if the parser compared prefixes.
TEST(AppArgs, VerboseOnlyForExactFlags)
{
    struct Case { std::vector<std::string> args; bool verbose; } cases[] = {
        {{}, false},
        {{"-v"}, true},
        {{"--host", "x", "--verbose"}, true},
        {{"-vv"}, false},
        {{"-verbose"}, false},
        {{"--verbose=1"}, false},
    };
    for (auto &c : cases) {
        Argv a(c.args);
        // The log's verbose switch outlives a single parse, so it is cleared before each case.
        // Otherwise a row that turned it on could make the log_verbose() check of the next row see
        // a stale value.
        log_set_verbose(0);
        EXPECT_EQ(args_parse_verbose(a.argc(), a.argv()), c.verbose) << testing::PrintToString(c.args);
        EXPECT_EQ(log_verbose() != 0, c.verbose);
        EXPECT_EQ(parse(a).verbose, c.verbose);
    }
    // The last row may have left the switch changed; later tests in the same process start from a
    // quiet log.
    log_set_verbose(0);
}

TEST(AppArgs, ModeAndWindowSize)
{
    // Only the width is listed, since each width goes with one height. Rows that end in the menus
    // expect 1091 and the others 1280. "--local" keeps the menus whichever side of "--host" it
    // stands on, and only host_after_local tells the two orders apart. A "--host" with no word
    // after it leaves host_given false, and "--warmup-shaders" turns local on too.
    struct Case {
        std::vector<std::string> args;
        bool in_menus, joining, host_given, local, warmup, host_after_local;
        int w;
    } cases[] = {
        {{}, true, false, false, false, false, false, 1091},
        {{"--host", "https://example.test"}, false, false, true, false, false, true, 1280},
        {{"--host", "https://example.test", "--local"}, true, false, true, true, false, false, 1091},
        {{"--local", "--host", "https://example.test"}, true, false, true, true, false, true, 1091},
        {{"-v", "--host"}, true, false, false, false, false, false, 1091},
        {{"--warmup-shaders"}, true, false, false, true, true, false, 1091},
        {{"quilgrove://join?placeId=3"}, false, true, false, false, false, false, 1280},
        {{"--host", "h", "--connect", "5"}, false, true, true, false, false, true, 1280},
        {{"-v"}, true, false, false, false, false, false, 1091},
    };
    for (auto &c : cases) {
        Argv a(c.args);
        AppArgs r = parse(a);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(r.in_menus, c.in_menus);
        EXPECT_EQ(r.joining, c.joining);
        EXPECT_EQ(r.host_given, c.host_given);
        EXPECT_EQ(r.local, c.local);
        EXPECT_EQ(r.warmup, c.warmup);
        EXPECT_EQ(r.host_after_local, c.host_after_local);
        EXPECT_EQ(r.width, c.w);
        // The window is either 1280x720 or 1091x711, so a width paired with the other height fails
        // here.
        EXPECT_EQ(r.height, c.w == 1280 ? 720 : 711);
    }
}

TEST(AppArgs, ForceUpdatePlaytestAndEditorOptions)
{
    // The parent id is 2^64 - 1, the largest unsigned 64-bit value. Reading it as a signed number
    // or through a double would not give it back exactly.
    Argv a({"--force-update", "--studio-playtest", "--studio-embed", "127.0.0.1:4000", "--studio-embed-parent",
            "18446744073709551615"});
    AppArgs r = parse(a);
    EXPECT_TRUE(r.force_update);
    EXPECT_TRUE(r.playtest);
    EXPECT_STREQ(r.embed_endpoint, "127.0.0.1:4000");
    EXPECT_EQ(r.embed_parent, 18446744073709551615ull);

    // With the option as the last word there is no value to take: the endpoint must be an empty
    // string, not null and not something read past the end.
    Argv trailing({"--studio-embed"});
    AppArgs t = parse(trailing);
    EXPECT_STREQ(t.embed_endpoint, "");
    EXPECT_FALSE(t.playtest);
    EXPECT_FALSE(t.force_update);
}

TEST(AppArgs, JoinArgument)
{
    // join_index counts in argv, where the program name is 0, so "-v --connect 9" gives 2. With
    // both a link and "--connect", the earlier one is taken. A link is known by its lower-case
    // scheme followed by two slashes, and -1 means no join argument.
    struct Case { std::vector<std::string> args; int join_index; bool has_connect; } cases[] = {
        {{"-v"}, -1, false},
        {{"--", "quilgrove://join?placeId=1"}, 2, true},
        {{"-v", "--connect", "9"}, 2, true},
        {{"quilgrove://a", "--connect", "9"}, 1, true},
        {{"quilgrove:/nope"}, -1, false},
        {{"QUILGROVE://upper"}, -1, false},
    };
    for (auto &c : cases) {
        Argv a(c.args);
        SCOPED_TRACE(testing::PrintToString(c.args));
        EXPECT_EQ(parse(a).join_index, c.join_index);
        // This scan of the raw arguments must agree with parse: it is true exactly in the rows
        // whose join_index is not -1.
        EXPECT_EQ(args_has_connect(a.argc(), a.argv()), c.has_connect);
    }
}

TEST(AppArgs, ConnectFormsAreReadRelativeToTheOption)
{
    // Host and port are found by counting words from "--connect", not from the start of argv, so a
    // leading "-v" changes nothing. In "--connect 42 --guest h 7002" the word h is skipped along
    // with "--guest", which makes 7002 the host and leaves the port at its default, 7777.
    // "--preview" before "--guest" is skipped alone, because the next word is itself an option.
    struct Case {
        std::vector<std::string> args;
        bool connect;
        int game;
        const char *host;
        int port;
    } cases[] = {
        {{"--connect", "42"}, true, 42, "", 7777},
        {{"--connect", "42", "play.example.test", "7000"}, true, 42, "play.example.test", 7000},
        {{"-v", "--connect", "42"}, true, 42, "", 7777},
        {{"-v", "--connect", "42", "h", "7001"}, true, 42, "h", 7001},
        // An option is skipped together with a following word that is no option.
        {{"--connect", "42", "--session", "tok", "h", "7002"}, true, 42, "h", 7002},
        {{"--connect", "42", "--guest", "h", "7002"}, true, 42, "7002", 7777},
        {{"--connect", "42", "--preview", "--guest", "h"}, true, 42, "", 7777},
        {{"--connect", "0"}, true, 0, "", 7777},
        {{"--connect", "abc"}, true, 0, "", 7777},
        {{"--connect", "42", "h", "notaport"}, true, 42, "h", 0},
        {{"--connect"}, false, 0, "", 7777},
        {{"-v", "--connect"}, false, 0, "", 7777},
    };
    for (auto &c : cases) {
        Argv a(c.args);
        AppArgs r = parse(a);
        SCOPED_TRACE(testing::PrintToString(c.args));
        // A bad game id still counts as a connect: "abc" gives connect true with game 0. Turning
        // it down is left to the error text, which HelpVersionAndRefusals covers.
        EXPECT_EQ(r.connect, c.connect);
        EXPECT_EQ(r.connect_game, c.game);
        EXPECT_STREQ(r.connect_host, c.host);
        EXPECT_EQ(r.connect_port, c.port);
    }
}

TEST(AppArgs, SigninOptionsInOrder)
{
    // Entries keep the order of the command line, so the indexes below follow the words above.
    // "--login" without a comma gives a name entry; with a comma it becomes a login with a
    // password, as in the next test.
    Argv a({"quilgrove://x", "--preview", "--guest", "--session", "tok123", "--login", "plainname"});
    AppArgs r = parse(a);
    ASSERT_EQ(r.signin_count, 4);
    EXPECT_EQ(r.signin[0].kind, SIGNIN_PREVIEW);
    EXPECT_EQ(r.signin[1].kind, SIGNIN_GUEST);
    EXPECT_EQ(r.signin[2].kind, SIGNIN_SESSION);
    EXPECT_STREQ(r.signin[2].value, "tok123");
    EXPECT_EQ(r.signin[3].kind, SIGNIN_NAME);
    EXPECT_STREQ(r.signin[3].value, "plainname");

    // A "--session" with no word after it adds no entry at all, rather than one with an empty
    // token.
    Argv last({"--connect", "1", "--session"});
    EXPECT_EQ(parse(last).signin_count, 0);
    Argv none({"quilgrove://x"});
    EXPECT_EQ(parse(none).signin_count, 0);
}

TEST(AppArgs, LoginPasswordLeavesTheArgumentVector)
{
    // The value is split at its first comma only, so the later commas belong to the password.
    Argv a({"--connect", "7", "--login", "someone,s3cret,with,commas"});
    AppArgs r = parse(a);
    ASSERT_EQ(r.signin_count, 1);
    EXPECT_EQ(r.signin[0].kind, SIGNIN_LOGIN);
    EXPECT_STREQ(r.signin[0].value, "someone");
    EXPECT_STREQ(r.signin[0].password, "s3cret,with,commas");
    // Index 4 is the "--login" value, counting the program name as 0. It is read after parse,
    // which overwrites the password inside the argument itself.
    std::string shown = a.at(4);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_EQ(shown.rfind("someone,", 0), 0u);
    // The argument keeps its full 26 characters: the password is covered over in place, not cut
    // off.
    EXPECT_EQ(shown.size(), std::strlen("someone,s3cret,with,commas"));

    // The parsed result still holds its own copy of the password, so the caller has to wipe it
    // once sign-in no longer needs it.
    app_wipe_args(&r);
    EXPECT_STREQ(r.signin[0].password, "");
}

// What a process list shows once the command line is read: no session token,
// whether it came with "--session" or inside a join link, which start-up reads
// from its own copy.
TEST(AppArgs, TokensLeaveTheArgumentVector)
{
    // Both links below have 21 characters after the scheme: "qgtok_secret/play/5/7" is 12 + 9 and
    // "qgtok%5Fsecret/play/5" is 14 + 7. One expected string therefore serves both, and the whole
    // rest of the link is covered, not just the token.
    const std::string wiped_link = "quilgrove://" + std::string(21, 'x');
    struct Case { std::vector<std::string> args; int at; std::string shown; const char *link; } cases[] = {
        {{"quilgrove://x", "--session", "qgtok_secret"}, 3, std::string(12, 'x'), "quilgrove://x"},
        {{"--guest", "quilgrove://qgtok_secret/play/5/7"}, 2, wiped_link, "quilgrove://qgtok_secret/play/5/7"},
        {{"--", "quilgrove://qgtok%5Fsecret/play/5"}, 2, wiped_link, "quilgrove://qgtok%5Fsecret/play/5"},
        {{"--connect", "5"}, 2, "5", ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Argv a(c.args);
        AppArgs r = parse(a);
        EXPECT_EQ(a.at(c.at), c.shown);
        EXPECT_STREQ(r.join_link, c.link);
        // The scheme is left readable in the wiped link so that a later scan of argv still
        // recognises a join argument.
        EXPECT_TRUE(args_has_connect(a.argc(), a.argv()));
        app_wipe_args(&r);
        EXPECT_STREQ(r.join_link, "");
    }
}

TEST(AppArgs, LongLoginFieldsAreCut)
{
    // Fields of 50 and 90 characters come back as 31 and 63, and the sign-in entry is still made.
    std::string user(50, 'u'), pass(90, 'p');
    Argv a({"--login", user + "," + pass});
    AppArgs r = parse(a);
    ASSERT_EQ(r.signin_count, 1);
    EXPECT_EQ(std::strlen(r.signin[0].value), 31u);
    EXPECT_EQ(std::strlen(r.signin[0].password), 63u);
}


// Help, version and refusals: the first of them in the order given decides.
TEST(AppArgs, HelpVersionAndRefusals)
{
    app_set_link_check([](const char *link) { return join_link_parse(link).valid; });
    // An empty error means the line is accepted. The rows sit on the edges of each rule: port
    // 65535 passes and 65536 does not, and window id 2^64 is one too many. An empty value gets a
    // different message from a missing one. The escape character is quoted as "?", so a refusal
    // cannot send control codes to the terminal.
    struct Case { std::vector<std::string> args; bool help, version; const char *error; } cases[] = {
        {{"--help"}, true, false, ""},
        {{"-h"}, true, false, ""},
        {{"-v", "--version"}, false, true, ""},
        {{"--version", "--bogus"}, false, true, ""},
        {{"--bogus", "--help"}, false, false, "unknown option '--bogus'"},
        {{"-x"}, false, false, "unknown option '-x'"},
        {{"--verbose=1"}, false, false, "unknown option '--verbose=1'"},
        {{"--bad\x1b[31m"}, false, false, "unknown option '--bad?[31m'"},
        {{"stray"}, false, false, "unexpected argument 'stray'"},
        {{"-v", "--guest", "--preview", "--force-update", "--studio-playtest", "--warmup-shaders", "--"}, false, false, ""},
        // Join forms.
        {{"--connect"}, false, false, ""},
        {{"--connect", "42", "h", "65535"}, false, false, ""},
        {{"--connect", "42", "h", "0"}, false, false, "port outside 1-65535: '0'"},
        {{"--connect", "42", "h", "65536"}, false, false, "port outside 1-65535: '65536'"},
        {{"--connect", "42", "h", "-1"}, false, false, "port outside 1-65535: '-1'"},
        {{"--connect", "42", "h", "7000x"}, false, false, "port outside 1-65535: '7000x'"},
        {{"--connect", "42", "h", "7000", "extra"}, false, false, "unexpected argument 'extra'"},
        {{"--connect", "0"}, false, false, "--connect wants a game id of 1 or more, not '0'"},
        {{"--connect", "abc"}, false, false, "--connect wants a game id of 1 or more, not 'abc'"},
        {{"--connect", "--guest"}, false, false, "--connect wants a game id of 1 or more, not '--guest'"},
        {{"--connect", "42", "--session", "tok", "h", "7002"}, false, false, ""},
        {{"--connect", "42", "--guest", "h", "7002"}, false, false, "unexpected argument 'h'"},
        {{"h", "--connect", "42"}, false, false, "unexpected argument 'h'"},
        {{"quilgrove://qgtok_x/play/12"}, false, false, ""},
        {{"--", "quilgrove:///play/5/7", "--guest"}, false, false, ""},
        {{"quilgrove://x"}, false, false, "malformed join link"},
        {{"quilgrove://qgtok_secret/play/0"}, false, false, "malformed join link"},
        {{"quilgrove:///play/1", "--connect", "3"}, false, false, "more than one join argument"},
        {{"quilgrove:///play/1", "quilgrove:///play/2"}, false, false, "more than one join argument"},
        // Values.
        {{"--host"}, false, false, "missing value after '--host'"},
        {{"--connect", "1", "--session"}, false, false, "missing value after '--session'"},
        {{"--host", "example.test"}, false, false, "--host wants an http:// or https:// address, not 'example.test'"},
        {{"--host", "https://example.test", "--local"}, false, false, ""},
        {{"--session", ""}, false, false, "empty value after '--session'"},
        {{"--studio-embed", "127.0.0.1:4000", "--studio-embed-parent", "18446744073709551615"}, false, false, ""},
        {{"--studio-embed", "nowhere"}, false, false, "--studio-embed wants ip:port, not 'nowhere'"},
        {{"--studio-embed-parent", "18446744073709551616"}, false, false,
         "--studio-embed-parent wants a decimal window id, not '18446744073709551616'"},
        {{"--studio-embed-parent", "12x"}, false, false, "--studio-embed-parent wants a decimal window id, not '12x'"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        Argv a(c.args);
        AppArgs r = parse(a);
        EXPECT_EQ(r.help, c.help);
        EXPECT_EQ(r.version, c.version);
        EXPECT_STREQ(r.error, c.error);
    }
    // The argument is 202 characters long, so a message under 80 cannot contain it whole.
    std::string secret(200, 's');
    Argv long_arg({"--" + secret});
    AppArgs r = parse(long_arg);
    EXPECT_LT(std::strlen(r.error), 80u) << "a refusal quotes a long argument cut";
    // The hook stays set between tests, so it is removed for those that parse links without a
    // check.
    app_set_link_check(nullptr);
}

// What --help prints is the README's list, word for word.
TEST(AppArgs, UsageIsTheReadmesList)
{
    std::string readme = test_read_file(std::string(QG_SOURCE_DIR) + "/README.md");
    // The newlines on both sides make the heading match as a whole line, not as part of a longer
    // one.
    size_t at = readme.find("\n## Command line\n");
    ASSERT_NE(at, std::string::npos);
    std::string block;
    bool in_block = false;
    // The match begins at the newline before the heading, so the search from at + 1 finds the end
    // of the heading line, and one more step reaches the line below it.
    size_t pos = readme.find('\n', at + 1) + 1;
    while (pos < readme.size()) {
        size_t end = readme.find('\n', pos);
        std::string line = readme.substr(pos, end - pos);
        pos = end + 1;
        // A line belongs to the list when it starts with four spaces, which are stripped before
        // the comparison.
        bool code = line.rfind("    ", 0) == 0;
        // Prose and blank lines between the heading and the list are skipped.
        if (!in_block && !code) continue;
        // Blank lines inside the list are kept; the first unindented line with text ends it.
        if (!code && !line.empty()) break;
        in_block = true;
        block += (code ? line.substr(4) : line) + "\n";
    }
    while (block.size() > 1 && block[block.size() - 2] == '\n') block.pop_back();
    // The blank lines collected after the list have been trimmed by now, so "a\n\n\n" has become
    // "a\n" and the block ends in a single newline, as the usage text must.
    EXPECT_EQ(block, app_usage());
    EXPECT_EQ(std::string(app_version_line()), "QuilGrove " UPDATER_VERSION "\n");
}

} // namespace
