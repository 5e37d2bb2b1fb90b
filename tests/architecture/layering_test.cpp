// The layers of ARCHITECTURE.md, checked: every "#include" of a library's own headers and
// sources may name only headers of that library or of a library it sits on. A library folder
// that this table does not know fails too, so a new library is placed on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Layer {
  char const* library;  // the CMake target
  char const* folder;   // its root, relative to the source tree
  std::vector<char const*> may_use;
};

// Bottom up; each row names everything the library may include, not only its next layer.
std::vector<Layer> const LAYERS = {
    {"kelvane-platform-base", "kelvane-platform/base", {}},
    {"kelvane-platform", "kelvane-platform/os", {"kelvane-platform-base"}},
    {"kelvane-platform-https", "kelvane-platform/https", {"kelvane-platform-base"}},
    {"kelvane-platform-x11", "kelvane-platform/x11", {}},
    {"kelvane-platform-desktop",
     "kelvane-platform/desktop",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-x11"}},
    {"kelvane-core", "kelvane-core", {"kelvane-platform-base"}},
    {"kelvane-json", "kelvane-json", {"kelvane-platform-base", "kelvane-core"}},
    {"kelvane-records", "kelvane-records", {"kelvane-platform-base", "kelvane-core"}},
    {"kelvane-host", "kelvane-host", {"kelvane-platform-base", "kelvane-platform", "kelvane-core", "kelvane-records"}},
    {"kelvane-agent",
     "kelvane-agent",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-https", "kelvane-core", "kelvane-json"}},
    {"kelvane-raster", "kelvane-raster", {"kelvane-platform-base", "kelvane-core"}},
    {"kelvane-screen",
     "kelvane-screen",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-x11", "kelvane-core"}},
    {"kelvane-ui", "kelvane-ui", {"kelvane-platform-base", "kelvane-core", "kelvane-records", "kelvane-raster"}},
    {"kelvane-broker",
     "kelvane-broker",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-https", "kelvane-core", "kelvane-json",
      "kelvane-records", "kelvane-host", "kelvane-agent", "kelvane-raster", "kelvane-ui"}},
    {"kelvane-wire", "kelvane-wire", {"kelvane-platform-base", "kelvane-core", "kelvane-json"}},
    {"kelvane-sync",
     "kelvane-sync",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-https", "kelvane-core", "kelvane-json",
      "kelvane-records", "kelvane-host", "kelvane-wire"}},
    {"kelvane-vetora",
     "kelvane-vetora",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-https", "kelvane-core", "kelvane-json",
      "kelvane-records", "kelvane-host", "kelvane-agent"}},
    {"kelvane-client",
     "kelvane-client",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-core", "kelvane-json", "kelvane-records", "kelvane-host",
      "kelvane-agent"}},
    {"kelvane-mcp",
     "kelvane-mcp",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-core", "kelvane-json", "kelvane-records", "kelvane-host",
      "kelvane-agent", "kelvane-client"}},
    {"kelvane-hook",
     "kelvane-hook",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-https", "kelvane-core", "kelvane-json",
      "kelvane-records", "kelvane-host", "kelvane-agent", "kelvane-client", "kelvane-vetora"}},
    {"kelvane-desktop",
     "kelvane-desktop",
     {"kelvane-platform-base", "kelvane-platform", "kelvane-platform-https", "kelvane-platform-x11",
      "kelvane-platform-desktop", "kelvane-core",
      "kelvane-json", "kelvane-records", "kelvane-host", "kelvane-agent", "kelvane-raster", "kelvane-screen", "kelvane-ui",
      "kelvane-broker", "kelvane-wire", "kelvane-sync", "kelvane-vetora"}},
};

fs::path const SOURCE_TREE = KELVANE_SOURCE_DIR;

std::vector<fs::path> files_under(fs::path const& folder) {
  std::vector<fs::path> out;
  if (!fs::is_directory(folder)) return out;
  for (auto const& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) {
      auto ext = entry.path().extension();
      if (ext == ".hpp" || ext == ".cpp" || ext == ".h") out.push_back(entry.path());
    }
  std::sort(out.begin(), out.end());
  return out;
}

// Each public header ("kelvane/json/json.hpp") and the library that holds it.
std::map<std::string, std::string> header_owners() {
  std::map<std::string, std::string> owners;
  for (auto const& layer : LAYERS) {
    fs::path include = SOURCE_TREE / layer.folder / "include";
    for (auto const& file : files_under(include)) owners[fs::relative(file, include).string()] = layer.library;
  }
  return owners;
}

// The quoted includes of a file: `#include "x"`, leading white space allowed.
std::vector<std::string> quoted_includes(fs::path const& file) {
  std::vector<std::string> out;
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    auto at = line.find_first_not_of(" \t");
    if (at == std::string::npos || line.compare(at, 8, "#include") != 0) continue;
    auto open = line.find('"', at);
    auto close = open == std::string::npos ? open : line.find('"', open + 1);
    if (close != std::string::npos) out.push_back(line.substr(open + 1, close - open - 1));
  }
  return out;
}

}  // namespace

TEST(Layering, EveryLibraryFolderHasItsPlace) {
  std::set<std::string> known;
  for (auto const& layer : LAYERS) known.insert(fs::path(layer.folder).begin()->string());
  for (auto const& entry : fs::directory_iterator(SOURCE_TREE)) {
    auto name = entry.path().filename().string();
    if (!entry.is_directory() || name.rfind("kelvane-", 0) != 0) continue;
    EXPECT_TRUE(known.count(name)) << name << " is a library folder that ARCHITECTURE.md and this test do not place";
  }
}

TEST(Layering, NoLibraryIncludesUpwardsOrSideways) {
  auto const owners = header_owners();
  for (auto const& layer : LAYERS) {
    std::set<std::string> allowed(layer.may_use.begin(), layer.may_use.end());
    allowed.insert(layer.library);
    fs::path root = SOURCE_TREE / layer.folder;
    for (auto const& sub : {"include", "src"}) {
      for (auto const& file : files_under(root / sub)) {
        for (auto const& name : quoted_includes(file)) {
          // A private header beside the source, or one the library's own folders hold.
          if (fs::exists(file.parent_path() / name)) continue;
          auto owner = owners.find(name);
          if (owner == owners.end()) {
            ADD_FAILURE() << fs::relative(file, SOURCE_TREE).string() << " includes \"" << name
                          << "\", which no library holds";
            continue;
          }
          EXPECT_TRUE(allowed.count(owner->second))
              << fs::relative(file, SOURCE_TREE).string() << " (" << layer.library << ") includes \"" << name
              << "\" of " << owner->second << ", which is not below it";
        }
      }
    }
  }
}

// The table itself is a ladder: a library never sits on one that sits on it.
TEST(Layering, TheTableHasNoLoops) {
  std::map<std::string, std::set<std::string>> uses;
  for (auto const& layer : LAYERS) uses[layer.library].insert(layer.may_use.begin(), layer.may_use.end());
  for (auto const& [library, below] : uses)
    for (auto const& other : below) {
      EXPECT_TRUE(uses.count(other)) << library << " names " << other << ", which the table does not have";
      EXPECT_FALSE(uses[other].count(library)) << library << " and " << other << " sit on each other";
    }
}
