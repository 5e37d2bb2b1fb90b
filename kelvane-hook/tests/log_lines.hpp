// Reading the files of direct mode back in its tests: the lines of a JSON-lines file (the --log
// file) as values, and a whole file as text.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kelvane/json/json.hpp"

namespace kelvane::support {

inline std::vector<json::Value> json_lines(std::filesystem::path const& path) {
  std::vector<json::Value> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    auto value = json::parse(line);
    EXPECT_TRUE(value) << line;
    if (value) lines.push_back(*value);
  }
  return lines;
}

inline std::string read_text(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace kelvane::support
