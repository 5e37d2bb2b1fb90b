#include "kelvane/agent/usage_audit.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "kelvane/support/temp_dir.hpp"

namespace kelvane::support {
namespace {

std::string line_of(json::Value const& value) {
  std::string out;
  usage::write_json_line(value, out);
  return out;
}

std::string read_all(std::filesystem::path const& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

json::Value object_of(json::Object members) { return json::Value{std::move(members)}; }

TEST(AuditLine, KeysInAscendingByteOrderAtEveryLevel) {
  json::Object inner;
  usage::add_text(inner, "b", "2");
  usage::add_text(inner, "a", "1");
  json::Array list;
  list.push_back(object_of(inner));
  list.push_back(json::Value{std::string("x")});

  json::Object line;
  usage::add_text(line, "time", "t");
  usage::add_text(line, "id", "i");
  usage::add_text(line, "event", "e");
  usage::add_value(line, "list", json::Value{list});
  usage::add_value(line, "inner", object_of(inner));
  usage::add_text(line, "\xC3\xA9", "non-ASCII keys sort by their bytes, after all of ASCII");
  usage::add_text(line, "Z", "capitals before small letters");
  usage::add_text(line, "e", "a prefix comes first");
  EXPECT_EQ(line_of(object_of(line)),
            "{\"Z\":\"capitals before small letters\",\"e\":\"a prefix comes first\",\"event\":\"e\","
            "\"id\":\"i\",\"inner\":{\"a\":\"1\",\"b\":\"2\"},\"list\":[{\"a\":\"1\",\"b\":\"2\"},\"x\"],"
            "\"time\":\"t\",\"\xC3\xA9\":\"non-ASCII keys sort by their bytes, after all of ASCII\"}\n");
}

TEST(AuditLine, ValuesAndEscaping) {
  struct Case {
    std::string_view why;
    json::Value value;
    std::string_view line;
  } const cases[] = {
      {"integers", json::Value{uint64_t{18446744073709551615u}}, "18446744073709551615\n"},
      {"negative", json::Value{int64_t{-5}}, "-5\n"},
      {"booleans", json::Value{json::Array{json::Value{true}, json::Value{false}}}, "[true,false]\n"},
      {"empty object", json::Value{json::Object{}}, "{}\n"},
      {"empty array", json::Value{json::Array{}}, "[]\n"},
      {"quote and backslash", json::Value{std::string("a\"b\\c")}, "\"a\\\"b\\\\c\"\n"},
      // A line feed inside a value never starts a new line of the log.
      {"short escapes", json::Value{std::string("\b\t\n\f\r")}, "\"\\b\\t\\n\\f\\r\"\n"},
      {"other controls", json::Value{std::string("\x00\x01\x1b\x1f", 4)}, "\"\\u0000\\u0001\\u001b\\u001f\"\n"},
      {"DEL and non-ASCII as they are", json::Value{std::string("\x7f\xC2\xB7\xE2\x80\xA8")},
       "\"\x7f\xC2\xB7\xE2\x80\xA8\"\n"},
      {"invalid UTF-8 as U+FFFD", json::Value{std::string("a\xC3(\xFF")}, "\"a\xEF\xBF\xBD(\xEF\xBF\xBD\"\n"},
      {"solidus not escaped", json::Value{std::string("a/b")}, "\"a/b\"\n"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(line_of(c.value), c.line);
  }
}

TEST(AuditLine, SignedMembersUseTheReadersClasses) {
  json::Object line;
  usage::add_signed(line, "a", 7);
  usage::add_signed(line, "b", -7);
  usage::add_unsigned(line, "c", 0);
  usage::add_bool(line, "d", true);
  EXPECT_EQ(line_of(object_of(line)), "{\"a\":7,\"b\":-7,\"c\":0,\"d\":true}\n");
  // What is written reads back as the same value.
  auto back = json::parse(line_of(object_of(line)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, object_of(line));
}

TEST(AuditLine, EqualKeysKeepTheirOrder) {
  json::Object line;
  usage::add_text(line, "k", "first");
  usage::add_text(line, "a", "x");
  usage::add_text(line, "k", "second");
  EXPECT_EQ(line_of(object_of(line)), "{\"a\":\"x\",\"k\":\"first\",\"k\":\"second\"}\n");
}

TEST(AuditLine, UnixNowIsWholeSecondsSince1970) {
  int64_t before = static_cast<int64_t>(::time(nullptr));
  int64_t now = usage::unix_now();
  EXPECT_GE(now, before);
  EXPECT_LE(now, before + 5);
}

json::Value small_line(std::string_view event) {
  json::Object line;
  usage::add_text(line, "event", event);
  usage::add_signed(line, "time", 1);
  return object_of(line);
}

TEST(AuditAppend, CreatesFoldersAndAppendsWholeLines) {
  TempDir dir;
  auto path = dir / "a" / "b" / usage::AUDIT_LOG_NAME;
  ASSERT_TRUE(usage::append_json_line(path, small_line("one")));
  ASSERT_TRUE(usage::append_json_line(path, small_line("two")));
  EXPECT_EQ(read_all(path), "{\"event\":\"one\",\"time\":1}\n{\"event\":\"two\",\"time\":1}\n");
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir / "a"), 0700u);
  EXPECT_EQ(mode_of(dir / "a" / "b"), 0700u);
}

TEST(AuditAppend, NeverRewritesWhatIsThere) {
  TempDir dir;
  auto path = dir / "log";
  { std::ofstream(path, std::ios::binary) << "earlier line\n"; }
  ASSERT_TRUE(usage::append_json_line(path, small_line("x")));
  EXPECT_EQ(read_all(path), "earlier line\n{\"event\":\"x\",\"time\":1}\n");
}

TEST(AuditAppend, WorksWhileAnotherHandleReads) {
  TempDir dir;
  auto path = dir / "log";
  ASSERT_TRUE(usage::append_json_line(path, small_line("one")));
  int reader = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  ASSERT_TRUE(usage::append_json_line(path, small_line("two")));
  char buffer[128] = {};
  ssize_t got = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0),
            "{\"event\":\"one\",\"time\":1}\n{\"event\":\"two\",\"time\":1}\n");
}

TEST(AuditAppend, ErrorsAreReturned) {
  TempDir dir;
  { std::ofstream(dir / "file") << "x"; }
  // The folder cannot be made: a file stands in its place.
  auto folder = usage::append_json_line(dir / "file" / "log", small_line("x"));
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().op, platform::FileOp::MakeDir);

  // The file cannot be opened: a folder stands in its place.
  std::filesystem::create_directory(dir / "taken");
  auto open = usage::append_json_line(dir / "taken", small_line("x"));
  ASSERT_FALSE(open);
  EXPECT_EQ(open.error().op, platform::FileOp::Open);

  platform::ScopedFault fault(1, ENOSPC);
  auto write = usage::append_json_line(dir / "log", small_line("x"));
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error(), (platform::FileError{platform::FileOp::Write, ENOSPC}));
}

TEST(AuditAppend, ABareFileNameNeedsNoFolder) {
  TempDir dir;
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path);
  auto appended = usage::append_json_line("bare.log", small_line("x"));
  std::filesystem::current_path(old);
  ASSERT_TRUE(appended);
  EXPECT_EQ(read_all(dir / "bare.log"), "{\"event\":\"x\",\"time\":1}\n");
}

}  // namespace
}  // namespace kelvane::support
