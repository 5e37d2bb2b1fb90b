#include "kelvane/core/tlv.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "kelvane/support/core_status.hpp"
#include "kelvane/support/hex.hpp"

namespace kelvane::support {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes header(uint16_t tag, uint32_t length) {
  Bytes h(6);
  tlv::store_u16(h.data(), tag);
  tlv::store_u32(h.data() + 2, length);
  return h;
}

Bytes field(uint16_t tag, Bytes const& value) {
  Bytes f = header(tag, static_cast<uint32_t>(value.size()));
  f.insert(f.end(), value.begin(), value.end());
  return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (auto const& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Reads one container level to its end: the tags read and the error that stopped it, if any.
struct Walk {
  std::vector<uint16_t> tags;
  std::optional<CoreError> error;
};

Walk walk(Bytes const& data, bool list = false, bool padding = false) {
  tlv::TlvReader reader(data, list, padding);
  Walk w;
  for (;;) {
    auto next = tlv::tlv_next(reader);
    if (!next) {
      w.error = next.error();
      return w;
    }
    if (!*next) return w;
    w.tags.push_back((*next)->tag);
  }
}

std::string written(tlv::TlvWriter const& w) { return to_hex(std::span(w.out.data(), w.position)); }

// ---- writer ---------------------------------------------------------------------------------

TEST(TlvWriter, IntegersAreLittleEndianAndExactWidth) {
  std::array<uint8_t, 64> buffer{};
  tlv::TlvWriter w(buffer);
  ASSERT_TRUE(tlv::tlv_put_u8(w, 1, 0xAB));
  ASSERT_TRUE(tlv::tlv_put_u16(w, 2, 0x1234));
  ASSERT_TRUE(tlv::tlv_put_u32(w, 3, 0x89ABCDEF));
  ASSERT_TRUE(tlv::tlv_put_u64(w, 0x8001, 0x0102030405060708));
  ASSERT_TRUE(tlv::tlv_put_text(w, 0x8002, "hi"));
  EXPECT_EQ(written(w),
            "010001000000ab"
            "0200020000003412"
            "030004000000efcdab89"
            "0180080000000807060504030201"
            "0280020000006869");
  EXPECT_EQ(tlv::tlv_finish(w).value(), w.position);
}

TEST(TlvWriter, TagCheck) {
  auto u8 = [](uint16_t tag) { return [tag](tlv::TlvWriter& w) { return tlv::tlv_put_u8(w, tag, 0); }; };
  struct Case {
    char const* name;
    std::vector<std::function<CoreStatus(tlv::TlvWriter&)>> steps;
    std::optional<CoreError> last;  // none: written
  } const cases[] = {
      {"rising tags", {u8(1), u8(2), u8(0x8000)}, std::nullopt},
      {"tag 0", {u8(0)}, CoreError::Damaged},
      {"3 then 2", {u8(3), u8(2)}, CoreError::Damaged},
      {"same tag twice", {u8(3), u8(3)}, CoreError::Damaged},
      {"2 after a closed container 2",
       {[](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 2, false); }, tlv::tlv_end, u8(2)},
       CoreError::Damaged},
      {"2 after a closed container 1",
       {[](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 1, false); }, tlv::tlv_end, u8(2)},
       std::nullopt},
      {"a container opens with last tag 0",
       {u8(5), [](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 6, false); }, u8(1)},
       std::nullopt},
      {"three list elements",
       {[](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 1, true); }, u8(1), u8(1), u8(1)},
       std::nullopt},
      {"tag 2 in a list",
       {[](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 1, true); }, u8(1), u8(2)},
       CoreError::Damaged},
      {"tag 0 in a list",
       {[](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 1, true); }, u8(0)},
       CoreError::Damaged},
      {"list elements that are containers",
       {[](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 4, true); },
        [](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 1, false); }, u8(1), u8(2), tlv::tlv_end,
        [](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 1, false); }, u8(1), tlv::tlv_end, tlv::tlv_end,
        u8(5)},
       std::nullopt},
      {"after a list the enclosing order holds again",
       {[](tlv::TlvWriter& w) { return tlv::tlv_begin(w, 4, true); }, u8(1), tlv::tlv_end, u8(4)},
       CoreError::Damaged},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<uint8_t, 256> buffer{};
    tlv::TlvWriter w(buffer);
    for (std::size_t i = 0; i + 1 < c.steps.size(); ++i) ASSERT_TRUE(c.steps[i](w)) << "step " << i;
    EXPECT_EQ(failure_of(c.steps.back()(w)), c.last);
  }
}

TEST(TlvWriter, TopLevelListTakesOnlyTagOne) {
  // A segment's plaintext is a bare list of tag-1 entries.
  std::array<uint8_t, 64> buffer{};
  tlv::TlvWriter w(buffer, true);
  EXPECT_TRUE(tlv::tlv_put_u8(w, 1, 7));
  EXPECT_TRUE(tlv::tlv_put_u8(w, 1, 8));
  EXPECT_EQ(failure_of(tlv::tlv_put_u8(w, 2, 9)), CoreError::Damaged);
  EXPECT_EQ(walk(Bytes(buffer.begin(), buffer.begin() + 14), true).tags, (std::vector<uint16_t>{1, 1}));
}

TEST(TlvWriter, RoomIsCheckedPartByPart) {
  // Tag, length, value: each is written only when it fits, the position stays after the last.
  struct Case {
    std::size_t size;
    std::optional<CoreError> error;
    std::size_t position;
  } const cases[] = {
      {10, std::nullopt, 10}, // exactly 6 + 4
      {9, CoreError::NoSpace, 6},   // header written, value not
      {6, CoreError::NoSpace, 6},
      {5, CoreError::NoSpace, 2},   // tag written, length not
      {2, CoreError::NoSpace, 2},
      {1, CoreError::NoSpace, 0},
      {0, CoreError::NoSpace, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<uint8_t> buffer(c.size);
    tlv::TlvWriter w(buffer);
    EXPECT_EQ(failure_of(tlv::tlv_put_u32(w, 1, 0x01020304)), c.error);
    EXPECT_EQ(w.position, c.position);
    // The tag became the last tag before the room check.
    EXPECT_EQ(w.last_tag, 1);
  }
}

TEST(TlvWriter, BytesFitExactly) {
  Bytes value(20, 0x5A);
  for (std::size_t size : {26u, 25u}) {
    std::vector<uint8_t> buffer(size);
    tlv::TlvWriter w(buffer);
    EXPECT_EQ(failure_of(tlv::tlv_put_bytes(w, 9, value)), size == 26 ? std::nullopt : std::optional(CoreError::NoSpace)) << size;
  }
}

TEST(TlvWriter, ValueOverLimitIsNoSpaceBeforeTagCheck) {
  Bytes huge(tlv::MAX_VALUE + 1);
  std::array<uint8_t, 16> buffer{};
  tlv::TlvWriter w(buffer);
  EXPECT_EQ(failure_of(tlv::tlv_put_bytes(w, 0, huge)), CoreError::NoSpace);  // tag 0 would be Damaged
  EXPECT_EQ(w.position, 0u);
  EXPECT_EQ(w.last_tag, 0);
  EXPECT_EQ(failure_of(tlv::tlv_put_bytes(w, 1, std::span(huge).first(tlv::MAX_VALUE))), CoreError::NoSpace);  // room
}

TEST(TlvWriter, EightOpenContainersAndNoMore) {
  std::array<uint8_t, 256> buffer{};
  tlv::TlvWriter w(buffer);
  for (int depth = 0; depth < 8; ++depth) ASSERT_TRUE(tlv::tlv_begin(w, 1, false)) << depth;
  std::size_t before = w.position;
  EXPECT_EQ(failure_of(tlv::tlv_begin(w, 0, false)), CoreError::NoSpace);  // depth is checked before the tag
  EXPECT_EQ(w.position, before);
  EXPECT_TRUE(tlv::tlv_put_u8(w, 1, 42));          // values still go in at depth 8
  EXPECT_EQ(tlv::tlv_finish(w).error(), CoreError::Damaged);
  for (int depth = 0; depth < 8; ++depth) ASSERT_TRUE(tlv::tlv_end(w)) << depth;
  EXPECT_EQ(failure_of(tlv::tlv_end(w)), CoreError::Damaged);
  ASSERT_EQ(tlv::tlv_finish(w).value(), 8u * 6 + 7);

  // Read it back level by level: every length covers exactly what is inside.
  std::span<uint8_t const> level(buffer.data(), 8 * 6 + 7);
  for (int depth = 0; depth < 8; ++depth) {
    tlv::TlvReader r(level);
    auto f = tlv::tlv_next(r);
    ASSERT_TRUE(f && *f);
    EXPECT_EQ((*f)->value.size(), level.size() - 6);
    level = (*f)->value;
  }
  EXPECT_EQ(to_hex(level), "0100010000002a");
}

TEST(TlvWriter, EndWithoutOpenContainer) {
  std::array<uint8_t, 16> buffer{};
  tlv::TlvWriter w(buffer);
  EXPECT_EQ(failure_of(tlv::tlv_end(w)), CoreError::Damaged);
  EXPECT_EQ(tlv::tlv_finish(w).value(), 0u);
}

TEST(TlvWriter, BeginNeedsRoomForHeader) {
  for (std::size_t size = 0; size <= 6; ++size) {
    std::vector<uint8_t> buffer(size);
    tlv::TlvWriter w(buffer);
    EXPECT_EQ(failure_of(tlv::tlv_begin(w, 3, false)), size == 6 ? std::nullopt : std::optional(CoreError::NoSpace)) << size;
    EXPECT_EQ(w.depth, size == 6 ? 1 : 0);
  }
}

TEST(TlvWriter, ContainerLengthCountsOnlyNestedFields) {
  std::array<uint8_t, 64> buffer{};
  tlv::TlvWriter w(buffer);
  ASSERT_TRUE(tlv::tlv_put_u8(w, 1, 1));
  ASSERT_TRUE(tlv::tlv_begin(w, 2, true));
  ASSERT_TRUE(tlv::tlv_put_u8(w, 1, 0xAA));
  ASSERT_TRUE(tlv::tlv_put_u16(w, 1, 0xBBCC));
  ASSERT_TRUE(tlv::tlv_end(w));
  ASSERT_TRUE(tlv::tlv_begin(w, 3, false));  // an empty container
  ASSERT_TRUE(tlv::tlv_end(w));
  EXPECT_EQ(written(w),
            "01000100000001"
            "02000f000000" "010001000000aa" "010002000000ccbb"
            "030000000000");
}

TEST(TlvWriter, ContainerOverLimitIsNoSpace) {
  Bytes value(tlv::MAX_VALUE);
  Bytes buffer(tlv::MAX_VALUE + 12);
  tlv::TlvWriter w(buffer);
  ASSERT_TRUE(tlv::tlv_begin(w, 1, false));
  ASSERT_TRUE(tlv::tlv_put_bytes(w, 1, value));  // a value of exactly the limit is fine
  EXPECT_EQ(failure_of(tlv::tlv_end(w)), CoreError::NoSpace);             // the container around it is not
}

TEST(TlvWriter, PutRawMergesKeptFieldsIntoTagOrder) {
  Bytes kept = field(0x8001, {1, 2, 3});
  std::array<uint8_t, 64> buffer{};
  tlv::TlvWriter w(buffer);
  ASSERT_TRUE(tlv::tlv_put_u8(w, 1, 9));
  ASSERT_TRUE(tlv::tlv_put_raw(w, kept));
  EXPECT_EQ(failure_of(tlv::tlv_put_u8(w, 0x8001, 0)), CoreError::Damaged);  // the kept field took that place
  EXPECT_TRUE(tlv::tlv_put_u8(w, 0x8002, 0));
  EXPECT_EQ(written(w), "01000100000009" "018003000000010203" "02800100000000");

  struct Case {
    char const* name;
    Bytes raw;
    std::size_t room;
    std::optional<CoreError> error;
  } const cases[] = {
      {"fits exactly", field(7, {1, 2}), 8, std::nullopt},
      {"no room for the value", field(7, {1, 2}), 7, CoreError::NoSpace},
      {"out of order", field(2, {1}), 64, CoreError::Damaged},
      {"tag 0", field(0, {1}), 64, CoreError::Damaged},
      {"shorter than a header", Bytes{7, 0, 0, 0, 0}, 64, CoreError::Damaged},
      {"length says more than there is", cat({header(7, 3), {1, 2}}), 64, CoreError::Damaged},
      {"length says less than there is", cat({header(7, 1), {1, 2}}), 64, CoreError::Damaged},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> out(c.room);
    tlv::TlvWriter writer(out);
    writer.last_tag = 2;
    EXPECT_EQ(failure_of(tlv::tlv_put_raw(writer, c.raw)), c.error);
    if (!c.error) {
      EXPECT_EQ(Bytes(out.begin(), out.begin() + writer.position), c.raw);
    }
  }
}

// ---- reader ---------------------------------------------------------------------------------

TEST(TlvReader, BoundsAndCheckOrder) {
  struct Case {
    char const* name;
    Bytes data;
    bool list, padding;
    std::vector<uint16_t> tags;
    std::optional<CoreError> error;
  } const cases[] = {
      {"empty record", {}, false, false, {}, std::nullopt},
      {"two fields", cat({field(1, {5}), field(3, {})}), false, false, {1, 3}, std::nullopt},
      {"only zeros without padding", Bytes(10), false, false, {}, CoreError::Damaged},  // tag 0
      {"only zeros with padding", Bytes(10), false, true, {}, std::nullopt},
      {"one trailing zero", cat({field(1, {5}), {0}}), false, true, {1}, std::nullopt},
      {"one trailing non-zero byte", cat({field(1, {5}), {9}}), false, true, {1}, CoreError::Damaged},
      {"non-zero byte late in padding", cat({field(1, {5}), {0, 0, 0, 0, 0, 0, 0, 1}}), false, true, {1},
       CoreError::Damaged},
      {"padding needs both bytes zero", cat({field(1, {5}), {0, 2, 0, 0, 0, 0}}), false, true, {1, 0x200},
       std::nullopt},
      {"trailing zero without padding", cat({field(1, {5}), {0}}), false, false, {1}, CoreError::Damaged},
      {"five bytes left", cat({field(1, {5}), {2, 0, 0, 0, 0}}), false, false, {1}, CoreError::Damaged},
      {"value one byte past the end", cat({header(1, 3), {1, 2}}), false, false, {}, CoreError::Damaged},
      {"length at the limit but short", header(1, tlv::MAX_VALUE), false, false, {}, CoreError::Damaged},
      {"length over the limit", cat({header(1, tlv::MAX_VALUE + 1), Bytes(8)}), false, false, {},
       CoreError::NoSpace},
      {"over the limit wins over running past the end", header(1, 0xFFFFFFFF), false, false, {},
       CoreError::NoSpace},
      {"over the limit wins over tag 0", header(0, tlv::MAX_VALUE + 1), false, false, {}, CoreError::NoSpace},
      {"tag 0", field(0, {}), false, false, {}, CoreError::Damaged},
      {"falling tags", cat({field(3, {}), field(2, {})}), false, false, {3}, CoreError::Damaged},
      {"repeated tag", cat({field(3, {}), field(3, {})}), false, false, {3}, CoreError::Damaged},
      {"list of tag 1", cat({field(1, {}), field(1, {7}), field(1, {})}), true, false, {1, 1, 1},
       std::nullopt},
      {"tag 2 in a list", cat({field(1, {}), field(2, {})}), true, false, {1}, CoreError::Damaged},
      {"list with padding", cat({field(1, {}), field(1, {}), Bytes(7)}), true, true, {1, 1}, std::nullopt},
      {"unknown high tags are just fields here", cat({field(1, {}), field(0x8000, {}), field(0xFFFF, {})}),
       false, false, {1, 0x8000, 0xFFFF}, std::nullopt},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    Walk w = walk(c.data, c.list, c.padding);
    EXPECT_EQ(w.tags, c.tags);
    EXPECT_EQ(w.error, c.error);
  }
}

TEST(TlvReader, FieldViewsIntoTheData) {
  Bytes data = cat({field(1, {0xAA, 0xBB}), field(2, {0xCC})});
  tlv::TlvReader r(data);
  auto first = tlv::tlv_next(r);
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->value.data(), data.data() + 6);
  EXPECT_EQ((*first)->value.size(), 2u);
  EXPECT_EQ((*first)->raw.data(), data.data());
  EXPECT_EQ((*first)->raw.size(), 8u);
  auto second = tlv::read_field(r);
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->tag, 2);
  EXPECT_EQ(to_hex((*second)->value), "cc");
  auto end = tlv::tlv_next(r);
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
  end = tlv::tlv_next(r);  // stays at the end
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(TlvReader, PaddingIsConsumedOnce) {
  Bytes data = cat({field(1, {}), Bytes(5)});
  tlv::TlvReader r(data, false, true);
  ASSERT_TRUE(tlv::tlv_next(r).value().has_value());
  EXPECT_FALSE(tlv::tlv_next(r).value().has_value());
  EXPECT_EQ(r.position, data.size());
  EXPECT_FALSE(tlv::tlv_next(r).value().has_value());
}

TEST(TlvReader, IntegersNeedExactWidth) {
  Bytes const eight = {1, 2, 3, 4, 5, 6, 7, 8};
  for (std::size_t n = 0; n <= 8; ++n) {
    std::span<uint8_t const> v(eight.data(), n);
    EXPECT_EQ(tlv::as_u8(v).has_value(), n == 1) << n;
    EXPECT_EQ(tlv::as_u16(v).has_value(), n == 2) << n;
    EXPECT_EQ(tlv::as_u32(v).has_value(), n == 4) << n;
    EXPECT_EQ(tlv::as_u64(v).has_value(), n == 8) << n;
    if (n != 4) {
      EXPECT_EQ(tlv::as_u32(v).error(), CoreError::Damaged);
    }
  }
  EXPECT_EQ(tlv::as_u16(std::span(eight).first(2)).value(), 0x0201);
  EXPECT_EQ(tlv::as_u32(std::span(eight).first(4)).value(), 0x04030201u);
  EXPECT_EQ(tlv::as_u64(eight).value(), 0x0807060504030201u);

  struct Case {
    Bytes value;
    std::optional<bool> result;
  } const bools[] = {{{0}, false}, {{1}, true}, {{2}, std::nullopt}, {{0xFF}, std::nullopt}, {{}, std::nullopt},
                     {{1, 0}, std::nullopt}};
  for (auto const& c : bools) {
    auto b = tlv::as_bool(c.value);
    EXPECT_EQ(b ? std::optional<bool>(*b) : std::nullopt, c.result);
  }
}

TEST(Tlv, NestedRecordRoundTrip) {
  std::array<uint8_t, 256> buffer{};
  tlv::TlvWriter w(buffer);
  ASSERT_TRUE(tlv::tlv_put_u16(w, 1, 3));
  ASSERT_TRUE(tlv::tlv_begin(w, 2, true));
  for (uint8_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(tlv::tlv_begin(w, 1, false));
    ASSERT_TRUE(tlv::tlv_put_u8(w, 1, i));
    ASSERT_TRUE(tlv::tlv_put_text(w, 4, "x"));
    ASSERT_TRUE(tlv::tlv_end(w));
  }
  ASSERT_TRUE(tlv::tlv_end(w));
  ASSERT_TRUE(tlv::tlv_put_u64(w, 0x9000, 77));
  auto length = tlv::tlv_finish(w);
  ASSERT_TRUE(length);

  // Read it in a fixed-size buffer, as a file would hold it: zero padding after the record.
  tlv::TlvReader top(std::span(buffer.data(), buffer.size()), false, true);
  std::vector<std::string> seen;
  for (;;) {
    auto f = tlv::tlv_next(top);
    ASSERT_TRUE(f);
    if (!*f) break;
    if ((*f)->tag != 2) {
      seen.push_back(std::to_string((*f)->tag) + "=" + to_hex((*f)->value));
      continue;
    }
    tlv::TlvReader list((*f)->value, true);
    for (auto element = tlv::tlv_next(list); element && *element; element = tlv::tlv_next(list)) {
      tlv::TlvReader inner((*element)->value);
      for (auto g = tlv::tlv_next(inner); g && *g; g = tlv::tlv_next(inner))
        seen.push_back("  " + std::to_string((*g)->tag) + "=" + to_hex((*g)->value));
    }
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"1=0300", "  1=00", "  4=78", "  1=01", "  4=78", "  1=02", "  4=78",
                                            "36864=4d00000000000000"}));
}

}  // namespace
}  // namespace kelvane::support
