// The real client joins the test game server, which sends a place's
// LocalScripts written as place authors write them: one waits for a part and
// its child that a later script makes, one tweens a part and waits for the
// tween, one uses events, delays, pcall and xpcall across frames, one does
// heavy but legitimate work in slices, one waits for a child that never comes,
// one exchanges every kind of value with the server, and one misbehaves
// (endless loops in its body, a task and a Frame handler) beside them all.
// Each well-behaved script reports "<name> ok" (or what failed) through
// FireServer("Result", text); every report must be "ok".
#include "tests/support/client_process.h"
#include "tests/support/game_peer.h"
#include "tests/support/gl_context.h"
#include "tests/support/temp_files.h"
#include "tests/support/web_peer.h"
#include "tests/support/world_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace {

// A script whose body returns its verdict, reported whatever happens in it.
std::string reporting(const char *name, const std::string &body)
{
    return std::string("local function body()\n") + body + "\nend\n"
           "local ok, verdict = pcall(body)\n"
           "FireServer('Result', ok and tostring(verdict) or ('" + name + " FAIL ' .. tostring(verdict)))\n";
}

// Trades values with the server: announces itself, checks what the server
// sends (one message per kind of value), then sends one of each kind back.
const char kMessages[] =
    "local seen, got = {}, {}\n"
    "MessageModule.MessageFromServer:Connect(function(name, v) seen[#seen + 1] = name got[name] = v end)\n"
    "FireServer('Ready')\n"
    "local t = 0\n"
    "while got.Done == nil and t < 30 do wait(0.05) t = t + 0.05 end\n"
    "local problems = {}\n"
    "local function check(what, ok) if not ok then problems[#problems + 1] = what end end\n"
    "check('order ' .. table.concat(seen, ','), table.concat(seen, ',') == 'VNil,VBool,VNum,VInt,VStr,VVec,VCol,VPart,VTab,Done')\n"
    "check('nil', got.VNil == nil)\n"
    "check('bool', got.VBool == false)\n"
    "check('num', got.VNum == 2.5)\n"
    "check('int', got.VInt == -7 and math.type(got.VInt) == 'integer')\n"
    "check('str', got.VStr == 'h\\0i')\n"
    "check('vec', got.VVec ~= nil and got.VVec.x == 1 and got.VVec.Y == 2 and got.VVec.z == -3)\n"
    "check('col', got.VCol ~= nil and got.VCol.r == 0.5 and got.VCol.G == 0.25 and got.VCol.b == 1)\n"
    "check('part', got.VPart ~= nil and got.VPart.Position.x == 5)\n"
    "check('tab', got.VTab ~= nil and got.VTab.k == 'v' and got.VTab[1] == true and got.VTab.sub.n == 3)\n"
    "FireServer('T1') FireServer('T2', true) FireServer('T3', 7) FireServer('T4', 2.5)\n"
    "FireServer('T5', 'hey') FireServer('T6', Vector3.new(1, 2, 3)) FireServer('T7', Color.new(255, 0, 0))\n"
    "FireServer('T8', script.Parent) MessageModule:MessageToServer('T9', {7})\n"
    "return #problems == 0 and 'messages ok' or 'messages FAIL ' .. table.concat(problems, ' ')\n";

const char kWaitForChild[] =
    "local holder = workspace:WaitForChild('LaterPart', 20)\n"
    "local inner = holder:WaitForChild('Inner', 20)\n"
    "return (holder.Name == 'LaterPart' and inner.ClassName == 'ModuleScript') and 'waitforchild ok' or 'waitforchild FAIL'\n";

// Sent after the script above: what it waits for comes later.
const char kCreator[] = "wait(0.5)\n"
                        "local p = Instance.new('Part')\n"
                        "p.Name = 'LaterPart'\n"
                        "p.Position = Vector3.new(20, 10, 20)\n"
                        "p.Parent = workspace\n"
                        "task.wait(0.3)\n"
                        "local m = Instance.new('ModuleScript')\n"
                        "m.Name = 'Inner'\n"
                        "m.Parent = p\n";

const char kTween[] =
    "local p = Instance.new('Part')\n"
    "p.Position = Vector3.new(-20, 5, -20)\n"
    "p.Parent = workspace\n"
    "local t = TweenModule:Tween(p, {Position = Vector3.new(-20, 25, -20), Transparency = 0.5}, 0.4, 'Quad')\n"
    "local fired = false\n"
    "t.Completed:Connect(function() fired = true end)\n"
    "t.Completed:Wait()\n"
    "wait(0.1)\n"
    "local y = p.Position.y\n"
    "return (fired and math.abs(y - 25) < 0.01 and t.PlaybackState == 'Completed') and 'tween ok'\n"
    "  or ('tween FAIL y=' .. y .. ' ' .. t.PlaybackState)\n";

const char kEvents[] =
    "local frames = 0\n"
    "local c = RunModule.Frame:Connect(function(dt) frames = frames + 1 end)\n"
    "local ok, dt = pcall(function() return RunModule.Frame:Wait() end)\n"
    "local xok, w = xpcall(function() return wait(0.1) end, tostring)\n"
    "local delayed\n"
    "task.delay(0.2, function(a) delayed = a end, 'late')\n"
    "task.wait(0.4)\n"
    "c:Disconnect()\n"
    "local before = frames\n"
    "wait(0.1)\n"
    "local good = ok and dt > 0 and xok and math.abs(w - 0.1) < 1e-6 and delayed == 'late'\n"
    "  and frames >= 3 and frames == before and not c.Connected\n"
    "return good and 'events ok' or ('events FAIL ' .. tostring(ok) .. tostring(xok) .. tostring(delayed) .. frames)\n";

// Sliced so that no slice comes near the watchdog's limit.
const char kHeavy[] =
    "local sum = 0\n"
    "for chunk = 1, 8 do\n"
    "  for i = 1, 25000 do sum = sum + (i * chunk) % 7 end\n"
    "  task.wait()\n"
    "end\n"
    "local t = {}\n"
    "for i = 1, 5000 do t[i] = (i * 7919) % 5003 end\n"
    "task.wait()\n"
    "table.sort(t)\n"
    "local sorted = true\n"
    "for i = 2, #t do if t[i - 1] > t[i] then sorted = false end end\n"
    "return (sum == 525006 and sorted) and 'heavy ok' or ('heavy FAIL ' .. sum)\n";

const char kTimeout[] =
    "local ok, err = pcall(workspace.WaitForChild, workspace, 'NeverThere', 1)\n"
    "return (not ok and err == 'WaitForChild timed out: NeverThere') and 'timeout ok' or ('timeout FAIL ' .. tostring(err))\n";

const char kMisbehaving[] = "RunModule.Frame:Connect(function() while true do end end)\n"
                            "task.spawn(function() local x = 0 while true do x = x + 1 end end)\n"
                            "while true do end\n";

const char *const kReporters[] = {"messages", "waitforchild", "tween", "events", "heavy", "timeout"};

std::string server_message(const char *name, const std::string &value)
{
    return peer_frame(0x82, peer_le32(0) + std::string(1, (char)std::strlen(name)) + name + "\xA7\x01" + value);
}

// What the script sent as T1..T9: the data after the name.
const std::map<std::string, std::string> kSent = {
    {"T1", ""},
    {"T2", std::string("\xA7\x01\x01\x01", 4)},
    {"T3", std::string("\xA7\x01\x08", 3) + peer_le32(7)},
    {"T4", std::string("\xA7\x01\x02", 3) + peer_f32s({2.5f})},
    {"T5", std::string("\xA7\x01\x03\x03hey", 7)},
    {"T6", std::string("\xA7\x01\x04", 3) + peer_f32s({1, 2, 3})},
    {"T7", std::string("\xA7\x01\x05", 3) + peer_f32s({1, 0, 0})},
    {"T8", std::string("\xA7\x01\x06", 3) + peer_le32(2)},
    {"T9", std::string("\xA7\x01\x07\x01\x01", 5) + peer_le32(1) + "\x08" + peer_le32(7)},
};

TEST(PlaceScriptsBinary, ScriptsWrittenAsAuthorsWriteThemAllReportOk)
{
    if (!test_gl_available()) GTEST_SKIP() << "no display";
    WebPeer *web = web_peer_start();
    ASSERT_NE(web, nullptr);
    const std::string welcome = peer_frame(0x1B, peer_le16(1) + peer_le16(1) + peer_le32(9));
    std::string build = peer_floor_world({record_cube(2, -5, 3, 0, 5), record_cube(3, 5, 3, 0, 5)});
    const std::string scripts[] = {
        reporting("messages", kMessages), reporting("waitforchild", kWaitForChild), kCreator,
        kMisbehaving, reporting("tween", kTween), reporting("events", kEvents),
        reporting("heavy", kHeavy), reporting("timeout", kTimeout),
    };
    for (const std::string &s : scripts) build += peer_frame(0x20, peer_le32(2) + s);
    // One message per kind of value, in this order, then "Done".
    std::string values = server_message("VNil", std::string(1, '\0')) + server_message("VBool", std::string("\x01\x00", 2)) +
                         server_message("VNum", "\x02" + peer_f32s({2.5f})) +
                         server_message("VInt", "\x08" + peer_le32((uint32_t)-7)) +
                         server_message("VStr", std::string("\x03\x03h\0i", 5)) +
                         server_message("VVec", "\x04" + peer_f32s({1, 2, -3})) +
                         server_message("VCol", "\x05" + peer_f32s({0.5f, 0.25f, 1})) +
                         server_message("VPart", "\x06" + peer_le32(3)) +
                         server_message("VTab", std::string("\x07\x03\x00\x01k\x03\x01v", 8) + std::string("\x01", 1) +
                                                    peer_le32(1) + std::string("\x01\x01", 2) +
                                                    std::string("\x00\x03sub\x07\x01\x00\x01n\x08", 11) + peer_le32(3)) +
                         server_message("Done", std::string("\x01\x01", 2));
    const size_t reports = std::size(kReporters) + kSent.size();   // after "Ready"
    std::vector<GamePeerStep> steps = {
        {PEER_EXPECT_IDENT, 0, ""}, {PEER_AWAIT, 0x80, ""}, {PEER_SEND, 0, welcome}, {PEER_AWAIT, 0x85, ""},
        {PEER_SEND, 0, build},      {PEER_AWAIT, 0x82, ""}, {PEER_SEND, 0, values},
    };
    for (size_t i = 0; i < reports; i++) steps.push_back({PEER_AWAIT, 0x82, ""});
    steps.push_back({PEER_GATE, 0, ""});
    const size_t all_reported = steps.size() - 1;
    GamePeer *game = game_peer_start(steps);
    ASSERT_NE(game, nullptr);
    ClientDirs dirs;
    ASSERT_TRUE(test_client_dirs("placescripts", &dirs));
    pid_t pid = test_client_join(web_peer_base_url(web), game_peer_port(game), dirs);
    ASSERT_GT(pid, 0);

    // Each report may come up to a minute after the one before: a loaded
    // machine draws a sanitizer build's frames slowly.
    bool reported = false;
    for (int minute = 0; minute < 4 && !reported && game_peer_error(game).empty(); minute++)
        reported = game_peer_wait(game, all_reported);
    std::string err_log = test_read_file(dirs.out + ".err");
    EXPECT_TRUE(reported) << game_peer_error(game) << " frames: " << game_peer_frame_types(game) << "\n" << err_log;
    game_peer_open_gate(game);
    int rc = test_client_wait(pid, QG_CLIENT_POLLS, dirs.out, "[Net]");
    EXPECT_EQ(rc, 0) << test_read_file(dirs.out + ".err");

    std::map<std::string, std::string> results, sent;
    std::string first;
    for (const GamePeerFrame &f : game_peer_frames(game)) {
        if (f.type != 0x82 || f.payload.empty()) continue;
        size_t n = (unsigned char)f.payload[0];
        std::string name = f.payload.substr(1, n), data = f.payload.substr(1 + n);
        if (first.empty()) first = name;
        if (name == "Result" && data.size() > 4) {
            std::string text = data.substr(4, (unsigned char)data[3]);
            results[text.substr(0, text.find(' '))] = text;
        } else if (name.size() == 2 && name[0] == 'T') {
            sent[name] = data;
        }
    }
    EXPECT_EQ(first, "Ready");
    for (const char *who : kReporters)
        EXPECT_EQ(results[who], std::string(who) + " ok") << test_read_file(dirs.out + ".err");
    for (const auto &[name, data] : kSent) EXPECT_EQ(sent[name], data) << name;
    std::string err = test_read_file(dirs.out + ".err");
    EXPECT_NE(err.find("LocalScript error: script timed out"), std::string::npos) << "the endless body was ended: " << err;
    EXPECT_EQ(err.find("C-call boundary"), std::string::npos) << err;
    EXPECT_EQ(err.find("not enough memory"), std::string::npos) << err;

    game_peer_stop(game);
    web_peer_stop(web);
    test_remove_tree(dirs.root);
}

} // namespace
