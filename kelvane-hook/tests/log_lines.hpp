// The lines of a JSON-lines file (the --log file) as values, for the direct-mode tests.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

}  // namespace kelvane::support
