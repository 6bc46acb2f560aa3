// The floors of the tree include only themselves and the floors below them:
// every quoted include of platform/ (but the entry point), physics/, world/
// and render/, and of the folders above them that are one group each (ui/,
// script/), is read from the sources and checked against its floor.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

struct Floor {
    const char *folder;
    std::set<std::string> allowed;   // folders its files may include
};

const Floor kFloors[] = {
    {"platform", {"platform"}},
    {"physics", {"platform", "physics"}},
    {"world", {"platform", "physics", "world"}},
    {"render", {"platform", "physics", "world", "render"}},
};

const char *const kEntryPoint = "platform/main.cpp";

// Above the ground floors, the web API client's headers in net/ are a floor
// of their own, below ui/.
const std::set<std::string> kWebApiHeaders = {"net/webapi.h", "net/auth.h", "net/account.h", "net/account_state.h",
                                              "net/assets.h"};
const Floor kUpperFloors[] = {
    {"ui", {"platform", "physics", "world", "render", "ui"}},
    {"script", {"platform", "physics", "world", "render", "ui", "avatar", "script"}},
};

bool source_file(const std::string &name)
{
    for (const char *ext : {".cpp", ".h"}) {
        size_t n = std::strlen(ext);
        if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return true;
    }
    return false;
}

std::vector<std::string> files_of(const std::string &folder)
{
    std::vector<std::string> out;
    DIR *d = opendir((std::string(QG_SOURCE_DIR) + "/" + folder).c_str());
    if (!d) return out;
    while (dirent *e = readdir(d))
        if (source_file(e->d_name)) out.push_back(folder + "/" + e->d_name);
    closedir(d);
    return out;
}

// The path of a quoted include in a folder ("net/game.h"); "" for one without.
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

// The folder of a quoted include ("net/game.h" -> "net"); "" for one without.
std::string include_folder(const std::string &line)
{
    std::string path = include_path(line);
    return path.substr(0, path.find('/'));
}

// Every include of the floor's files against what it may reach (and, above
// the ground floors, the web API client's headers); the files read.
int check_floor(const Floor &f, const std::set<std::string> &headers_allowed)
{
    int checked = 0;
    for (const std::string &path : files_of(f.folder)) {
        if (path == kEntryPoint) continue;
        std::ifstream in(std::string(QG_SOURCE_DIR) + "/" + path);
        if (!in) {
            ADD_FAILURE() << path << " unreadable";
            continue;
        }
        checked++;
        std::string line;
        for (int n = 1; std::getline(in, line); n++) {
            std::string to = include_folder(line);
            if (!to.empty() && !f.allowed.count(to) && !headers_allowed.count(include_path(line)))
                ADD_FAILURE() << path << ":" << n << " reaches up: " << line;
        }
    }
    return checked;
}

TEST(Floors, GroundFloorsIncludeNothingAboveThem)
{
    int checked = 0;
    for (const Floor &f : kFloors) checked += check_floor(f, {});
    EXPECT_GT(checked, 0);   // the sources were found
}

TEST(Floors, UiAndScriptIncludeNothingAboveThem)
{
    for (const Floor &f : kUpperFloors) EXPECT_GT(check_floor(f, kWebApiHeaders), 0) << f.folder;
}

TEST(Floors, IncludeFolderReading)
{
    EXPECT_EQ(include_folder("#include \"net/game.h\""), "net");
    EXPECT_EQ(include_folder("  #include \"avatar/camera.h\"  // eye"), "avatar");
    EXPECT_EQ(include_folder("#include <GL/glew.h>"), "");
    EXPECT_EQ(include_folder("#include \"local.h\""), "");
    EXPECT_EQ(include_folder("// #include \"net/game.h\""), "");
    EXPECT_EQ(include_path("#include \"net/account_state.h\"  // who"), "net/account_state.h");
    EXPECT_EQ(include_path("#include \"local.h\""), "");
}

} // namespace
