#include <gtest/gtest.h>

#include <cstring>

#include "kelvane/platform/library.hpp"

using namespace kelvane;

TEST(Library, OpensByFileNameAndFindsItsFunctions) {
  auto libc = platform::open_library("libc.so.6");
  ASSERT_TRUE(libc.has_value()) << platform::library_error_text(libc.error());
  std::size_t (*length)(char const*) = nullptr;
  ASSERT_TRUE(platform::find_function(*libc, "strlen", length));
  EXPECT_EQ(length("four"), 4u);
  EXPECT_FALSE(platform::find_function(*libc, "no_such_function_here", length));
  EXPECT_EQ(length, nullptr);
}

TEST(Library, AMissingLibraryIsASentenceNamingIt) {
  auto missing = platform::open_library("libkelvane-never-installed.so.1");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().file_name, "libkelvane-never-installed.so.1");
  EXPECT_FALSE(missing.error().reason.empty());  // the loader's reason travels with the failure
  std::string const sentence = platform::library_error_text(missing.error());
  EXPECT_TRUE(sentence.starts_with("The library libkelvane-never-installed.so.1 could not be loaded (")) << sentence;
  EXPECT_TRUE(sentence.ends_with(").")) << sentence;
  EXPECT_EQ(platform::library_error_text({"libx.so.1", ""}), "The library libx.so.1 could not be loaded.");
  // A library that failed to open has no symbols rather than the process's.
  EXPECT_EQ(platform::find_symbol(platform::Library{}, "strlen"), nullptr);
}
