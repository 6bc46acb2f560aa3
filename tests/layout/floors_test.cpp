// The client's code in one order of groups, bottom up: each file includes only
// files of its own group and of the groups below it, and no file includes itself
// through others. Every quoted include of every source file is read and
// checked; platform/main.cpp, the entry point, is the one file that may include
// anything. Modules (a header with its source files) make no circle either.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <utility>
#include <set>
#include <string>
#include <vector>

namespace {

// The groups bottom up. A file belongs to the first group that names it, by
// its path without extension, or else to the group of its deepest folder.
struct Group {
    const char *name;
    std::vector<std::string> folders;   // whole folders
    std::vector<std::string> modules;   // single modules, "net/webapi"
};

const std::vector<Group> &groups()
{
    static const std::vector<Group> g = {
        {"platform", {"platform"}, {}},
        {"physics", {"physics"}, {}},
        {"world", {"world"}, {}},
        {"render", {"render"}, {}},
        {"web API client", {"net/web"}, {}},
        {"ui", {"ui"}, {}},
        {"avatar", {"avatar"}, {}},
        {"script", {"script"}, {}},
        {"screens", {"screens"}, {}},
        {"protocol and replication", {"net/protocol"}, {}},
        {"game", {"net"}, {}},
    };
    return g;
}

const char *const kEntryPoint = "platform/main.cpp";

std::string module_of(const std::string &path)
{
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

// The index of the group a file (or an included path) belongs to; -1 outside the client's code.
int group_of(const std::string &path)
{
    const std::vector<Group> &g = groups();
    std::string module = module_of(path);
    for (size_t i = 0; i < g.size(); i++)
        for (const std::string &m : g[i].modules)
            if (m == module) return (int)i;
    // The deepest folder that holds the file: net/web/ before net/.
    int best = -1;
    size_t best_size = 0;
    for (size_t i = 0; i < g.size(); i++)
        for (const std::string &f : g[i].folders)
            if (f.size() > best_size && path.size() > f.size() && path.compare(0, f.size(), f) == 0 &&
                path[f.size()] == '/')
                best = (int)i, best_size = f.size();
    return best;
}

bool source_file(const std::string &name)
{
    for (const char *ext : {".cpp", ".h"}) {
        size_t n = std::strlen(ext);
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    return false;
}

std::vector<std::string> all_files()
{
    std::vector<std::string> out;
    for (const char *folder :
         {"platform", "physics", "world", "render", "net", "net/web", "net/protocol", "ui", "avatar", "script", "screens"}) {
        DIR *d = opendir((std::string(QG_SOURCE_DIR) + "/" + folder).c_str());
        if (!d) continue;
        while (dirent *e = readdir(d))
            if (source_file(e->d_name)) out.push_back(std::string(folder) + "/" + e->d_name);
        closedir(d);
    }
    return out;
}

// The path of a quoted include with a folder ("net/game.h"); "" for any other line.
std::string include_path(const std::string &line)
{
    size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line.compare(i, 8, "#include") != 0) return "";
    size_t open = line.find('"', i + 8);
    if (open == std::string::npos) return "";
    size_t close = line.find('"', open + 1), slash = line.find('/', open + 1);
    if (close == std::string::npos || slash == std::string::npos || slash > close) return "";
    return line.substr(open + 1, close - open - 1);
}

struct Include {
    std::string from, to;
    int line;
};

std::vector<Include> all_includes(int *files)
{
    std::vector<Include> out;
    *files = 0;
    for (const std::string &path : all_files()) {
        std::ifstream in(std::string(QG_SOURCE_DIR) + "/" + path);
        if (!in) continue;
        (*files)++;
        std::string line;
        for (int n = 1; std::getline(in, line); n++) {
            std::string to = include_path(line);
            if (!to.empty() && group_of(to) >= 0) out.push_back({path, to, n});
        }
    }
    return out;
}

TEST(Floors, EachFileIncludesOnlyItsGroupAndThoseBelow)
{
    int files = 0;
    for (const Include &inc : all_includes(&files)) {
        if (inc.from == kEntryPoint) continue;
        int from = group_of(inc.from), to = group_of(inc.to);
        if (to <= from) continue;
        ADD_FAILURE() << inc.from << ":" << inc.line << " (" << groups()[(size_t)from].name << ") reaches up to "
                      << inc.to << " (" << groups()[(size_t)to].name << ")";
    }
    EXPECT_GT(files, 100);   // the sources were found
}

// No file includes itself through others: the headers' includes make no circle.
TEST(Floors, NoFileIncludesItselfThroughOthers)
{
    int files = 0;
    std::map<std::string, std::set<std::string>> edges;
    for (const Include &inc : all_includes(&files)) edges[inc.from].insert(inc.to);
    std::map<std::string, int> state;   // 0 unseen, 1 on the path, 2 done
    std::vector<std::string> path;
    std::function<void(const std::string &)> visit = [&](const std::string &file) {
        state[file] = 1;
        path.push_back(file);
        for (const std::string &next : edges[file]) {
            if (state[next] == 1) {
                std::string circle;
                bool on = false;
                for (const std::string &p : path) {
                    on = on || p == next;
                    if (on) circle += p + " -> ";
                }
                ADD_FAILURE() << "circle: " << circle << next;
            } else if (state[next] == 0) {
                visit(next);
            }
        }
        path.pop_back();
        state[file] = 2;
    };
    for (const auto &e : edges)
        if (state[e.first] == 0) visit(e.first);
    EXPECT_GT(files, 100);
}

// Modules, a header with its source files, whose includes may go round in a
// circle: none. Any circle fails, and so would a listed one that has changed,
// so the list can only shrink.
const std::vector<std::set<std::string>> kModuleCircles = {};

// The circles of the module graph (its strongly connected parts of two or more).
std::vector<std::set<std::string>> module_circles(const std::map<std::string, std::set<std::string>> &edges)
{
    std::map<std::string, int> index, low;
    std::set<std::string> on_stack;
    std::vector<std::string> stack;
    std::vector<std::set<std::string>> out;
    int next = 0;
    std::function<void(const std::string &)> visit = [&](const std::string &m) {
        index[m] = low[m] = next++;
        stack.push_back(m);
        on_stack.insert(m);
        auto e = edges.find(m);
        if (e != edges.end())
            for (const std::string &to : e->second) {
                if (!index.count(to)) {
                    visit(to);
                    low[m] = std::min(low[m], low[to]);
                } else if (on_stack.count(to)) {
                    low[m] = std::min(low[m], index[to]);
                }
            }
        if (low[m] != index[m]) return;
        std::set<std::string> part;
        std::string top;
        do {
            top = stack.back();
            stack.pop_back();
            on_stack.erase(top);
            part.insert(top);
        } while (top != m);
        if (part.size() > 1) out.push_back(part);
    };
    for (const auto &e : edges)
        if (!index.count(e.first)) visit(e.first);
    return out;
}

std::string joined(const std::set<std::string> &modules)
{
    std::string s;
    for (const std::string &m : modules) s += (s.empty() ? "" : ", ") + m;
    return s;
}

TEST(Floors, ModulesMakeNoCircleButTheListedOnes)
{
    int files = 0;
    std::map<std::string, std::set<std::string>> edges;
    for (const Include &inc : all_includes(&files)) {
        std::string from = module_of(inc.from), to = module_of(inc.to);
        if (inc.from != kEntryPoint && from != to) edges[from].insert(to);
    }
    std::vector<std::set<std::string>> found = module_circles(edges);
    for (const std::set<std::string> &c : found)
        if (std::find(kModuleCircles.begin(), kModuleCircles.end(), c) == kModuleCircles.end())
            ADD_FAILURE() << "modules in a circle: " << joined(c);
    for (const std::set<std::string> &c : kModuleCircles)
        if (std::find(found.begin(), found.end(), c) == found.end())
            ADD_FAILURE() << "a listed circle has changed or is gone; list what is left of it: " << joined(c);
    EXPECT_GT(files, 100);
}

TEST(Floors, ModuleCirclesAreFoundAsTheyStand)
{
    std::map<std::string, std::set<std::string>> edges = {
        {"a", {"b"}}, {"b", {"c"}}, {"c", {"a", "d"}}, {"d", {"e"}}, {"e", {"d"}}, {"f", {"a"}}};
    std::vector<std::set<std::string>> found = module_circles(edges);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(std::find(found.begin(), found.end(), std::set<std::string>{"a", "b", "c"}), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), std::set<std::string>{"d", "e"}), found.end());
    EXPECT_TRUE(module_circles({{"a", {"b"}}, {"b", {"c"}}}).empty());
}

TEST(Floors, GroupsAndIncludesAreReadAsWritten)
{
    EXPECT_EQ(include_path("#include \"net/game.h\""), "net/game.h");
    EXPECT_EQ(include_path("  #include \"avatar/camera.h\"  // eye"), "avatar/camera.h");
    EXPECT_EQ(include_path("#include <GL/glew.h>"), "");
    EXPECT_EQ(include_path("#include \"local.h\""), "");
    EXPECT_EQ(include_path("// #include \"net/game.h\""), "");
    EXPECT_EQ(groups()[(size_t)group_of("net/web/webapi.h")].name, std::string("web API client"));
    EXPECT_EQ(groups()[(size_t)group_of("net/web/join_ticket.cpp")].name, std::string("web API client"));
    EXPECT_EQ(groups()[(size_t)group_of("net/join.cpp")].name, std::string("game"));
    EXPECT_EQ(groups()[(size_t)group_of("net/protocol/dispatch.cpp")].name, std::string("protocol and replication"));
    EXPECT_EQ(groups()[(size_t)group_of("net/game_frame.cpp")].name, std::string("game"));
    EXPECT_EQ(groups()[(size_t)group_of("world/entity.h")].name, std::string("world"));
    EXPECT_EQ(group_of("tests/support/world_fixture.h"), -1);
    EXPECT_LT(group_of("world/entity.h"), group_of("render/renderer.h"));
    EXPECT_LT(group_of("net/web/webapi.h"), group_of("ui/hud.h"));   // the web API client below the UI
    EXPECT_LT(group_of("screens/menu.h"), group_of("net/protocol/dispatch.h"));
    EXPECT_LT(group_of("net/protocol/dispatch.h"), group_of("net/game.h"));   // the protocol below the game layer
    EXPECT_EQ(groups()[(size_t)group_of("net/web/sub/x.h")].name, std::string("web API client"));
}

} // namespace
