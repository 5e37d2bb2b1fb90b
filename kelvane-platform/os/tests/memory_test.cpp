#include "kelvane/platform/memory.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace kelvane;

// Blocks come zeroed and aligned to 2 MiB whatever their size, with or without prefaulting,
// and every byte of the size asked for can be written.
TEST(MappedBlock, ZeroedAlignedAndWritable) {
  struct Case {
    std::size_t bytes;
    platform::Prefault prefault;
  } const cases[] = {
      {1, platform::Prefault::No},
      {(std::size_t{2} << 20) + 1, platform::Prefault::Yes},  // one byte into a second large page
      {std::size_t{64} << 20, platform::Prefault::Yes},      // the Argon2 work memory of a new account
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.bytes);
    platform::MappedBlock block(c.bytes, c.prefault);
    ASSERT_TRUE(block.ok());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.data()) % (std::size_t{2} << 20), 0u);
    auto* bytes = static_cast<uint8_t*>(block.data());
    for (std::size_t at = 0; at < c.bytes; at += 4093) ASSERT_EQ(bytes[at], 0) << at;
    EXPECT_EQ(bytes[c.bytes - 1], 0);
    std::memset(bytes, 0xA5, c.bytes);
    platform::prefault(bytes + 1, c.bytes - 1);  // leaves what is there as it is
    EXPECT_EQ(bytes[c.bytes - 1], 0xA5);
  }
  EXPECT_FALSE(platform::MappedBlock(0, platform::Prefault::No).ok());
}

// Records of a few kilobytes in a vector: small lists from the heap, large ones mapped; growing
// keeps every record.
TEST(LargePageAllocator, HoldsRecordsAcrossGrowth) {
  struct Record {
    uint8_t bytes[15000];
    std::size_t index;
  };
  std::vector<Record, platform::LargePageAllocator<Record>> records;
  for (std::size_t i = 0; i < 300; ++i) {  // past 1 MiB after some 70 records
    records.emplace_back();
    records.back().index = i;
    records.back().bytes[i] = static_cast<uint8_t>(i);
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    ASSERT_EQ(records[i].index, i);
    ASSERT_EQ(records[i].bytes[i], static_cast<uint8_t>(i));
  }
}
