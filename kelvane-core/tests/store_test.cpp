#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include <cstring>
#include <functional>

#include "kelvane/core/crypto.hpp"
#include "kelvane/core/labels.hpp"
#include "kelvane/core/store.hpp"
#include "kelvane/core/tlv.hpp"
#include "kelvane/support/core_status.hpp"
#include "kelvane/support/bytes.hpp"
#include "kelvane/support/random.hpp"

using namespace kelvane;
using support::failure_of;
using support::id_of;
using support::key_of;

namespace {

// Fixture records are built to fit; a write that fails is a broken fixture.
void ok(CoreStatus const& status) { EXPECT_TRUE(status); }



store::VaultHeader sample_header() {
  store::VaultHeader h;
  h.account_id = id_of(1);
  h.kdf_salt = id_of(2);
  h.device_id = id_of(3);
  h.sync_server.set("https://sync.example");
  h.account_email.set("owner@example.com");
  h.memory_kib = 65536;
  h.passes = 3;
  h.lanes = 1;
  return h;
}

// Builds a header file by hand so tests can leave fields out or add odd ones. Fields are
// kept as a list and encoded when the file is asked for, so copies of a builder stay valid.
struct HeaderBuilder {
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> fields;
  HeaderBuilder& bytes(uint16_t tag, std::size_t n, uint8_t fill = 1) {
    fields.push_back({tag, std::vector<uint8_t>(n, fill)});
    return *this;
  }
  HeaderBuilder& u32(uint16_t tag, uint32_t v) {
    std::vector<uint8_t> le(4);
    tlv::store_u32(le.data(), v);
    fields.push_back({tag, le});
    return *this;
  }
  std::array<uint8_t, store::HEADER_SIZE> file() const {
    std::array<uint8_t, store::HEADER_SIZE> out{};
    std::memcpy(out.data(), "CVH1", 4);
    tlv::TlvWriter w{std::span<uint8_t>(out).subspan(4)};
    for (auto const& [tag, value] : fields) EXPECT_TRUE(tlv::tlv_put_bytes(w, tag, value));
    return out;
  }
  std::vector<uint8_t> vec() const {
    auto f = file();
    return {f.begin(), f.end()};
  }
};

}  // namespace

TEST(Header, RoundTripsAndPadsToFullSize) {
  std::array<uint8_t, store::HEADER_SIZE> file;
  file.fill(0xEE);  // the writer clears the buffer itself
  ASSERT_TRUE(store::write_header(sample_header(), file));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(file.data()), 4), "CVH1");
  EXPECT_EQ(file.back(), 0);
  auto back = store::read_header(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->account_id, id_of(1));
  EXPECT_EQ(back->kdf_salt, id_of(2));
  EXPECT_EQ(back->device_id, id_of(3));
  EXPECT_EQ(back->sync_server.as_str(), "https://sync.example");
  EXPECT_EQ(back->account_email.as_str(), "owner@example.com");
  EXPECT_EQ(back->memory_kib, 65536u);
  EXPECT_EQ(back->passes, 3u);
  EXPECT_EQ(back->lanes, 1u);
  EXPECT_EQ(back->header_version, 1u);
}

TEST(Header, RefusesMalformedFiles) {
  auto good = [] { return HeaderBuilder().bytes(1, 16).bytes(2, 16).bytes(3, 12); };
  struct Case {
    char const* why;
    std::vector<uint8_t> file;
    CoreError expected;
  };
  std::vector<Case> cases;
  {
    auto b = good();
    b.u32(6, 1);
    auto f = b.file();
    cases.push_back({"4095 bytes", std::vector<uint8_t>(f.begin(), f.end() - 1), CoreError::Damaged});
    auto longer = std::vector<uint8_t>(f.begin(), f.end());
    longer.push_back(0);
    cases.push_back({"4097 bytes", longer, CoreError::Damaged});
    auto magic = std::vector<uint8_t>(f.begin(), f.end());
    magic[3] = '2';
    cases.push_back({"wrong magic", magic, CoreError::Damaged});
  }
  {
    auto b = good();
    b.u32(6, 2);
    cases.push_back({"header version 2", b.vec(), CoreError::Damaged});
  }
  {
    auto b = HeaderBuilder().bytes(1, 16).bytes(3, 12).u32(6, 1);
    cases.push_back({"no salt", b.vec(), CoreError::Damaged});
  }
  {
    auto b = good();
    b.u32(6, 1).bytes(7, 257, 'a');
    cases.push_back({"257-byte e-mail", b.vec(), CoreError::NoSpace});
  }
  {
    auto b = good();
    b.u32(6, 1).bytes(7, 2, 0xFF);
    cases.push_back({"e-mail not UTF-8", b.vec(), CoreError::Damaged});
  }
  {
    auto b = HeaderBuilder().bytes(1, 15).bytes(2, 16).bytes(3, 12).u32(6, 1);
    cases.push_back({"15-byte account id", b.vec(), CoreError::Damaged});
  }
  {
    auto b = good();
    b.u32(6, 1).bytes(8, 1);
    cases.push_back({"unknown tag 8", b.vec(), CoreError::Damaged});
  }
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = store::read_header(c.file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(Header, OptionalFieldsAndLimits) {
  {
    auto b = HeaderBuilder().bytes(1, 16).bytes(2, 16).bytes(3, 12).u32(6, 1).bytes(0x8000, 3);
    auto r = store::read_header(b.file());
    ASSERT_TRUE(r) << "tags 4, 5 and 7 are optional and high tags are skipped";
    EXPECT_TRUE(r->sync_server.empty());
    EXPECT_TRUE(r->account_email.empty());
    EXPECT_EQ(r->device_id, Id{});
  }
  {
    auto b = HeaderBuilder().bytes(1, 16).bytes(2, 16).bytes(3, 12).u32(6, 1).bytes(7, 256, 'a');
    auto r = store::read_header(b.file());
    ASSERT_TRUE(r) << "a 256-byte text fits";
    EXPECT_EQ(r->account_email.size(), 256u);
  }
}

TEST(KeysFile, SizesAndLimits) {
  store::KeysFile keys;
  keys.keyset_record.fill(9);
  std::vector<uint8_t> out(store::keys_file_size(16) + 200);
  auto empty = store::write_keys_file(keys, out);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 151u);
  auto read_empty = store::read_keys_file(std::span<uint8_t const>(out.data(), *empty));
  ASSERT_TRUE(read_empty);
  for (auto const& s : read_empty->slots) EXPECT_FALSE(s);

  for (std::size_t i = 0; i < 16; ++i) {
    keys.slots[i] = store::VaultKeyEntry{id_of(uint8_t(i)), {}, uint32_t(i + 1)};
    keys.slots[i]->vault_key_box.fill(uint8_t(0x40 + i));
  }
  auto full = store::write_keys_file(keys, out);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, store::keys_file_size(16));
  auto back = store::read_keys_file(std::span<uint8_t const>(out.data(), *full));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keyset_record, keys.keyset_record);
  for (std::size_t i = 0; i < 16; ++i) {
    ASSERT_TRUE(back->slots[i]);
    EXPECT_EQ(back->slots[i]->vault_id, id_of(uint8_t(i)));
    EXPECT_EQ(back->slots[i]->key_epoch, i + 1);
    EXPECT_EQ(back->slots[i]->vault_key_box, keys.slots[i]->vault_key_box);
  }

  // A seventeenth entry: append one more 148-byte element to the list and patch its length.
  std::vector<uint8_t> seventeen(out.begin(), out.begin() + *full);
  seventeen.insert(seventeen.end(), seventeen.end() - 148, seventeen.end());
  uint32_t list_length = tlv::load_u32(seventeen.data() + 4 + 6 + 135 + 2);
  tlv::store_u32(seventeen.data() + 4 + 6 + 135 + 2, list_length + 148);
  auto over = store::read_keys_file(seventeen);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), CoreError::NoSpace);

  std::vector<uint8_t> too_small(150);
  auto small = store::write_keys_file(store::KeysFile{}, too_small);
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error(), CoreError::NoSpace);
}

TEST(KeysFile, RequiresKeysetAndAllowsMissingList) {
  std::array<uint8_t, 4 + 6 + 135> only_keyset{};
  std::memcpy(only_keyset.data(), "CVK1", 4);
  tlv::TlvWriter w(std::span<uint8_t>(only_keyset).subspan(4));
  std::array<uint8_t, 135> record{};
  ASSERT_TRUE(tlv::tlv_put_bytes(w, 1, record));
  EXPECT_TRUE(store::read_keys_file(only_keyset));

  std::array<uint8_t, 4 + 6> only_list{};
  std::memcpy(only_list.data(), "CVK1", 4);
  tlv::TlvWriter w2(std::span<uint8_t>(only_list).subspan(4));
  ASSERT_TRUE(tlv::tlv_begin(w2, 2, true));
  ASSERT_TRUE(tlv::tlv_end(w2));
  auto r = store::read_keys_file(only_list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CoreError::Damaged);

  std::array<uint8_t, 3> short_file{'C', 'V', 'K'};
  EXPECT_FALSE(store::read_keys_file(short_file));
}

TEST(Manifest, EmptyManifestRoundTrips) {
  support::DeterministicRandom random;
  auto key = key_of(5);
  store::Manifest m;
  m.counter = 1;
  std::array<uint8_t, store::MANIFEST_SIZE> file{};
  ASSERT_TRUE(store::write_manifest(m, random.source(), key, id_of(1), file));
  auto back = store::read_manifest(key, id_of(1), file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->counter, 1u);
  EXPECT_EQ(back->segment_count, 0u);
  EXPECT_EQ(back->next_segment, 1u);
  for (auto const& e : back->entries) EXPECT_FALSE(e);
}

TEST(Manifest, LargestManifestRoundTripsSortedByVault) {
  support::DeterministicRandom random;
  auto key = key_of(5);
  store::Manifest m;
  m.counter = 77;
  m.next_segment = 0x123456;
  for (uint32_t i = 0; i < store::MAX_SEGMENTS; ++i) m.segments[i] = 1000 + i;
  m.segment_count = store::MAX_SEGMENTS;
  for (uint8_t i = 0; i < 16; ++i) {
    store::VaultSyncEntry e;
    e.vault_id = id_of(uint8_t(16 - i));  // stored out of order; written sorted
    e.cursor = 100 + i;
    e.head_sequence = 200 + i;
    e.head_hash.fill(i);
    m.entries[i] = e;
  }
  std::array<uint8_t, store::MANIFEST_SIZE> file{};
  ASSERT_TRUE(store::write_manifest(m, random.source(), key, id_of(1), file));
  auto back = store::read_manifest(key, id_of(1), file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->next_segment, 0x123456u);
  ASSERT_EQ(back->segment_count, store::MAX_SEGMENTS);
  EXPECT_EQ(back->segments[1023], 2023u);
  for (uint8_t i = 0; i < 16; ++i) {
    auto e = store::manifest_lookup(*back, id_of(uint8_t(16 - i)));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->cursor, 100u + i);
    EXPECT_EQ(e->head_sequence, 200u + i);
    EXPECT_EQ(e->head_hash[0], i);
  }
  EXPECT_EQ(back->entries[0]->vault_id, id_of(1)) << "entries come back in vault-id order";
}

TEST(Manifest, BoundToCounterAccountAndKey) {
  support::DeterministicRandom random;
  auto key = key_of(5);
  store::Manifest m;
  m.counter = 9;
  std::array<uint8_t, store::MANIFEST_SIZE> file{};
  ASSERT_TRUE(store::write_manifest(m, random.source(), key, id_of(1), file));

  struct Case {
    char const* why;
    std::size_t byte;  // byte to change, or SIZE_MAX for none
    Id account;
    uint8_t key_byte;
  } const cases[] = {
      {"clear counter changed", 4, id_of(1), 5},
      {"version byte changed", 12, id_of(1), 5},
      {"magic changed", 0, id_of(1), 5},
      {"copied into another account", SIZE_MAX, id_of(2), 5},
      {"another storage key", SIZE_MAX, id_of(1), 6},
      {"sealed byte changed", 5000, id_of(1), 5},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto copy = file;
    if (c.byte != SIZE_MAX) copy[c.byte] ^= 1;
    auto r = store::read_manifest(key_of(c.key_byte), c.account, copy);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::DoesNotOpen);
  }
  std::vector<uint8_t> short_file(file.begin(), file.end() - 1);
  EXPECT_EQ(store::read_manifest(key, id_of(1), short_file).error(), CoreError::DoesNotOpen);
}

TEST(Manifest, InsertReplacesThenFillsAndRefusesSeventeenth) {
  store::Manifest m;
  for (uint8_t i = 0; i < 16; ++i)
    ASSERT_TRUE(store::manifest_insert(m, store::VaultSyncEntry{.vault_id = id_of(i), .cursor = i}));
  EXPECT_TRUE(store::manifest_insert(m, store::VaultSyncEntry{.vault_id = id_of(3), .cursor = 99}));
  EXPECT_EQ(store::manifest_lookup(m, id_of(3))->cursor, 99u);
  EXPECT_EQ(failure_of(store::manifest_insert(m, store::VaultSyncEntry{.vault_id = id_of(16)})), CoreError::NoSpace);
  EXPECT_FALSE(store::manifest_lookup(m, id_of(16)));
}

TEST(SegmentName, SixUpperCaseHexDigitsOfLow24Bits) {
  struct Case { uint32_t number; char const* name; } const cases[] = {
      {1, "CV000001.SEG"}, {0xABCDEF, "CVABCDEF.SEG"}, {0x1000001, "CV000001.SEG"}, {0, "CV000000.SEG"}};
  for (auto const& c : cases) EXPECT_EQ(store::segment_file_name(c.number).as_str(), c.name);
}

TEST(Segment, SealOpenAndBindings) {
  support::DeterministicRandom random;
  auto key = key_of(8);
  std::vector<uint8_t> plaintext(1000, 0x33);
  std::vector<uint8_t> file(plaintext.size() + store::SEGMENT_OVERHEAD);
  auto sealed = store::seal_segment(random.source(), key, id_of(1), 7, plaintext, file);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(*sealed, plaintext.size() + 49);

  std::vector<uint8_t> out(plaintext.size());
  auto opened = store::open_segment(key, id_of(1), 7, file, out);
  ASSERT_TRUE(opened);
  EXPECT_EQ(out, plaintext);

  EXPECT_EQ(store::open_segment(key, id_of(1), 8, file, out).error(), CoreError::DoesNotOpen)
      << "a file whose number differs from the one its name promises";
  auto renumbered = file;
  tlv::store_u32(renumbered.data() + 4, 8);
  EXPECT_EQ(store::open_segment(key, id_of(1), 8, renumbered, out).error(), CoreError::DoesNotOpen)
      << "the number is bound into the sealed bytes too";
  EXPECT_EQ(store::open_segment(key, id_of(2), 7, file, out).error(), CoreError::DoesNotOpen);
  std::vector<uint8_t> tiny(48, 0);
  std::memcpy(tiny.data(), "CVS1", 4);
  EXPECT_EQ(store::open_segment(key, id_of(1), 0, tiny, out).error(), CoreError::DoesNotOpen);

  std::vector<uint8_t> too_big(store::SEGMENT_MAX_PLAINTEXT + 1);
  std::vector<uint8_t> big_out(store::SEGMENT_MAX_FILE + 1);
  EXPECT_EQ(store::seal_segment(random.source(), key, id_of(1), 1, too_big, big_out).error(), CoreError::NoSpace);
  std::vector<uint8_t> largest(store::SEGMENT_MAX_PLAINTEXT);
  auto full = store::seal_segment(random.source(), key, id_of(1), 1, largest, big_out);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, store::SEGMENT_MAX_FILE);
  std::vector<uint8_t> short_out(plaintext.size() + 48);
  EXPECT_EQ(store::seal_segment(random.source(), key, id_of(1), 1, plaintext, short_out).error(), CoreError::NoSpace);
}

namespace {
store::ItemEntry sample_entry(std::span<uint8_t const> record, uint64_t synced) {
  store::ItemEntry e;
  e.sealed_record = record;
  e.vault_id = id_of(0x11);
  e.item_id = id_of(0x22);
  e.revision = 5;
  e.item_key_box.fill(0x44);
  e.synced_revision = synced;
  e.kind = 5;
  e.deleted = true;
  return e;
}
}  // namespace

TEST(ItemEntry, ManyEntriesInATopLevelListRoundTrip) {
  std::vector<uint8_t> record(300, 0x5C);
  std::vector<uint8_t> plaintext(10000);
  tlv::TlvWriter w(plaintext, true);
  for (uint64_t i = 0; i < 20; ++i) ASSERT_TRUE(store::write_item_entry(sample_entry(record, i), w));
  auto length = tlv::tlv_finish(w);
  ASSERT_TRUE(length);
  // Twenty entries, every one but the first with a synced revision.
  EXPECT_EQ(*length, 20 * store::item_entry_size(300, false) + 19 * 14);

  tlv::TlvReader r(std::span<uint8_t const>(plaintext.data(), *length), true);
  uint64_t seen = 0;
  for (;;) {
    auto next = tlv::tlv_next(r);
    ASSERT_TRUE(next);
    if (!*next) break;
    auto e = store::read_item_entry((*next)->value);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->synced_revision, seen);
    EXPECT_EQ(e->revision, 5u);
    EXPECT_EQ(e->kind, 5);
    EXPECT_TRUE(e->deleted);
    EXPECT_EQ(e->sealed_record.size(), 300u);
    EXPECT_GE(e->sealed_record.data(), plaintext.data()) << "the record is a view, not a copy";
    EXPECT_LT(e->sealed_record.data(), plaintext.data() + plaintext.size());
    ++seen;
  }
  EXPECT_EQ(seen, 20u);
}

TEST(ItemEntry, RefusesBadFields) {
  // Each case builds one entry by hand with one thing wrong.
  struct Case {
    char const* why;
    int skip_tag;
    uint16_t odd_tag;
    std::size_t odd_length;
    uint8_t deleted;
  } const cases[] = {
      {"deleted byte 2", 0, 0, 0, 2},
      {"missing kind", 7, 0, 0, 0},
      {"missing item key box", 6, 0, 0, 0},
      {"unknown tag 8", 0, 8, 1, 0},
      {"synced revision of 7 bytes", 0, 0x8001, 7, 0},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    std::vector<uint8_t> buf(1000);
    tlv::TlvWriter w(buf);
    std::array<uint8_t, 16> id{};
    std::array<uint8_t, 72> box{};
    std::array<uint8_t, 4> record{};
    if (c.skip_tag != 1) ok(tlv::tlv_put_bytes(w, 1, id));
    if (c.skip_tag != 2) ok(tlv::tlv_put_bytes(w, 2, id));
    if (c.skip_tag != 3) ok(tlv::tlv_put_u64(w, 3, 1));
    if (c.skip_tag != 4) ok(tlv::tlv_put_bytes(w, 4, record));
    if (c.skip_tag != 5) ok(tlv::tlv_put_u8(w, 5, c.deleted));
    if (c.skip_tag != 6) ok(tlv::tlv_put_bytes(w, 6, box));
    if (c.skip_tag != 7) ok(tlv::tlv_put_u16(w, 7, 1));
    if (c.odd_tag) {
      std::vector<uint8_t> v(c.odd_length);
      ok(tlv::tlv_put_bytes(w, c.odd_tag, v));
    }
    auto r = store::read_item_entry(std::span<uint8_t const>(buf.data(), w.position));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::Damaged);
  }
}

TEST(ItemEntry, WithoutSyncedRevisionReadsZeroAndHighTagsAreSkipped) {
  std::vector<uint8_t> record(3, 1);
  std::vector<uint8_t> buf(1000);
  tlv::TlvWriter w(buf, true);
  ASSERT_TRUE(store::write_item_entry(sample_entry(record, 0), w));
  tlv::TlvReader r(std::span<uint8_t const>(buf.data(), w.position), true);
  auto element = tlv::tlv_next(r);
  ASSERT_TRUE(element && *element);
  auto e = store::read_item_entry((*element)->value);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->synced_revision, 0u);
}

TEST(ItemEntry, WriterRefusesAnElementOutsideAList) {
  std::vector<uint8_t> record(3, 1);
  std::vector<uint8_t> buf(1000);
  tlv::TlvWriter w(buf);
  ASSERT_TRUE(tlv::tlv_put_u8(w, 1, 0));
  EXPECT_EQ(failure_of(store::write_item_entry(sample_entry(record, 0), w)), CoreError::Damaged);
  std::vector<uint8_t> small(100);
  tlv::TlvWriter w2(small, true);
  EXPECT_EQ(failure_of(store::write_item_entry(sample_entry(record, 0), w2)), CoreError::NoSpace);
}

TEST(SyncState, RoundTripsAndIsStrict) {
  support::DeterministicRandom random;
  auto key = key_of(3);
  store::SyncState s;
  s.device_certificate_signature.fill(0x61);
  std::fill_n(s.device_signing_seed.data(), 32, 0x62);
  std::fill_n(s.session_token.data(), 32, 0x63);
  s.stored_time = 1'700'000'000;
  std::array<uint8_t, store::SYNC_STATE_SIZE> file{};
  ASSERT_TRUE(store::write_sync_state(s, random.source(), key, id_of(1), file));
  auto back = store::read_sync_state(key, id_of(1), file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->device_certificate_signature, s.device_certificate_signature);
  EXPECT_EQ(back->device_signing_seed.data()[31], 0x62);
  EXPECT_EQ(back->session_token.data()[0], 0x63);
  EXPECT_EQ(back->stored_time, 1'700'000'000u);

  EXPECT_EQ(store::read_sync_state(key, id_of(2), file).error(), CoreError::DoesNotOpen);
  auto bad_version = file;
  bad_version[4] = 2;
  EXPECT_EQ(store::read_sync_state(key, id_of(1), bad_version).error(), CoreError::DoesNotOpen);
}

TEST(SyncState, AnyExtraOrMissingFieldIsDamaged) {
  // Unlike the other files, the sync state has exactly four fields: even a high tag is refused.
  support::DeterministicRandom random;
  auto key = key_of(3);
  auto seal = [&](auto&& fill_plaintext) {
    std::array<uint8_t, store::SYNC_STATE_PLAINTEXT> plaintext{};
    tlv::TlvWriter w(plaintext);
    fill_plaintext(w);
    std::array<uint8_t, store::SYNC_STATE_SIZE> file{};
    std::memcpy(file.data(), "CVY1", 4);
    file[4] = 1;
    auto account = id_of(1);
    std::span<uint8_t const> parts[] = {labels::SYNC_STATE, account};
    EXPECT_TRUE(crypto::aead_seal(random.source(), key, parts, plaintext, std::span<uint8_t>(file).subspan(5)));
    return file;
  };
  std::array<uint8_t, 64> zeros{};
  auto three_fields = [&](tlv::TlvWriter& w) {
    ok(tlv::tlv_put_bytes(w, 1, std::span(zeros).first(32)));
    ok(tlv::tlv_put_bytes(w, 2, zeros));
    ok(tlv::tlv_put_bytes(w, 3, std::span(zeros).first(32)));
  };
  struct Case {
    char const* why;
    std::function<void(tlv::TlvWriter&)> fill;
  } const cases[] = {
      {"a high tag where the time belongs", [&](tlv::TlvWriter& w) { three_fields(w); ok(tlv::tlv_put_u64(w, 0x8000, 1)); }},
      {"fields out of their order", [&](tlv::TlvWriter& w) { ok(tlv::tlv_put_bytes(w, 2, zeros)); ok(tlv::tlv_put_bytes(w, 3, std::span(zeros).first(32))); ok(tlv::tlv_put_u64(w, 4, 1)); }},
      {"missing time", [&](tlv::TlvWriter& w) { three_fields(w); }},
      {"time of 4 bytes", [&](tlv::TlvWriter& w) { three_fields(w); ok(tlv::tlv_put_u32(w, 4, 1)); }},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto file = seal(c.fill);
    auto r = store::read_sync_state(key, id_of(1), file);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), CoreError::Damaged);
  }
}

namespace {

// A manifest file around a plaintext built by hand, so the reader meets what the writer never
// makes: repeated vault ids, stray fields, a missing tag 4.
std::array<uint8_t, store::MANIFEST_SIZE> seal_manifest_plaintext(
    std::function<void(tlv::TlvWriter&)> const& fill) {
  support::DeterministicRandom random;
  std::array<uint8_t, store::MANIFEST_PLAINTEXT> plaintext{};
  tlv::TlvWriter w(plaintext);
  fill(w);
  std::array<uint8_t, store::MANIFEST_SIZE> file{};
  std::memcpy(file.data(), "CVM1", 4);
  tlv::store_u64(file.data() + 4, 3);
  file[12] = 1;
  auto account = id_of(1);
  std::span<uint8_t const> parts[] = {labels::MANIFEST, account, std::span<uint8_t const>(file.data() + 4, 8)};
  auto key = key_of(5);
  EXPECT_TRUE(crypto::aead_seal(random.source(), key, parts, plaintext, std::span<uint8_t>(file).subspan(13)));
  return file;
}

void put_cursor(tlv::TlvWriter& w, uint8_t vault, uint64_t cursor) {
  ok(tlv::tlv_begin(w, 1, false));
  ok(tlv::tlv_put_bytes(w, 1, id_of(vault)));
  ok(tlv::tlv_put_u64(w, 2, cursor));
  ok(tlv::tlv_end(w));
}

void put_head(tlv::TlvWriter& w, uint8_t vault, uint64_t sequence, uint8_t hash) {
  ok(tlv::tlv_begin(w, 1, false));
  ok(tlv::tlv_put_bytes(w, 1, id_of(vault)));
  ok(tlv::tlv_put_u64(w, 2, sequence));
  ok(tlv::tlv_put_bytes(w, 3, key_of(hash)));
  ok(tlv::tlv_end(w));
}

void put_empty_list(tlv::TlvWriter& w, uint16_t tag) {
  ok(tlv::tlv_begin(w, tag, true));
  ok(tlv::tlv_end(w));
}

}  // namespace

TEST(Manifest, ReaderMergesElementsPerVault) {
  auto file = seal_manifest_plaintext([](tlv::TlvWriter& w) {
    put_empty_list(w, 1);
    ok(tlv::tlv_begin(w, 2, true));
    put_cursor(w, 7, 10);
    put_cursor(w, 7, 11);  // the later cursor of the same vault wins
    ok(tlv::tlv_end(w));
    ok(tlv::tlv_begin(w, 3, true));
    put_head(w, 7, 4, 0x44);
    put_head(w, 8, 5, 0x55);  // a head without a cursor element
    ok(tlv::tlv_end(w));
    // no tag 4
  });
  auto m = store::read_manifest(key_of(5), id_of(1), file);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->counter, 3u);
  EXPECT_EQ(m->next_segment, 1u) << "without tag 4 the next segment number is 1";
  auto seven = store::manifest_lookup(*m, id_of(7));
  ASSERT_TRUE(seven);
  EXPECT_EQ(seven->cursor, 11u);
  EXPECT_EQ(seven->head_sequence, 4u);
  EXPECT_EQ(seven->head_hash, key_of(0x44));
  auto eight = store::manifest_lookup(*m, id_of(8));
  ASSERT_TRUE(eight);
  EXPECT_EQ(eight->cursor, 0u);
  EXPECT_EQ(eight->head_sequence, 5u);
}

namespace {

// A plaintext whose cursor (list 2) or head (list 3) list holds one element of the given
// fields, each of the given length.
std::function<void(tlv::TlvWriter&)> one_element(uint16_t list,
                                                 std::vector<std::pair<uint16_t, std::size_t>> fields) {
  return [=](tlv::TlvWriter& w) {
    std::array<uint8_t, 32> filler{};
    put_empty_list(w, 1);
    if (list == 3) put_empty_list(w, 2);
    ok(tlv::tlv_begin(w, list, true));
    ok(tlv::tlv_begin(w, 1, false));
    for (auto [tag, length] : fields) ok(tlv::tlv_put_bytes(w, tag, std::span(filler).first(length)));
    ok(tlv::tlv_end(w));
    ok(tlv::tlv_end(w));
  };
}

}  // namespace

TEST(Manifest, ReaderRefusesBadContent) {
  using Fill = std::function<void(tlv::TlvWriter&)>;
  struct Case {
    char const* why;
    Fill fill;
    CoreError expected;
  } const cases[] = {
      {"segment number of 8 bytes",
       [](tlv::TlvWriter& w) { ok(tlv::tlv_begin(w, 1, true)); ok(tlv::tlv_put_u64(w, 1, 1)); ok(tlv::tlv_end(w)); },
       CoreError::Damaged},
      {"1025 segment numbers",
       [](tlv::TlvWriter& w) {
         ok(tlv::tlv_begin(w, 1, true));
         for (uint32_t i = 0; i <= store::MAX_SEGMENTS; ++i) ok(tlv::tlv_put_u32(w, 1, i));
         ok(tlv::tlv_end(w));
       },
       CoreError::NoSpace},
      {"a cursor element with a field 3", one_element(2, {{1, 16}, {2, 8}, {3, 32}}), CoreError::Damaged},
      {"a cursor of 4 bytes", one_element(2, {{1, 16}, {2, 4}}), CoreError::Damaged},
      {"a head hash of 31 bytes", one_element(3, {{1, 16}, {3, 31}}), CoreError::Damaged},
      {"a head element with a field 4", one_element(3, {{1, 16}, {4, 1}}), CoreError::Damaged},
      {"17 distinct vaults",
       [](tlv::TlvWriter& w) {
         put_empty_list(w, 1);
         ok(tlv::tlv_begin(w, 2, true));
         for (uint8_t v = 0; v < 17; ++v) put_cursor(w, v, 1);
         ok(tlv::tlv_end(w));
       },
       CoreError::NoSpace},
      {"tag 4 of 8 bytes", [](tlv::TlvWriter& w) { ok(tlv::tlv_put_u64(w, 4, 2)); }, CoreError::Damaged},
      {"unknown tag 5", [](tlv::TlvWriter& w) { ok(tlv::tlv_put_u32(w, 5, 2)); }, CoreError::Damaged},
      {"bytes in the padding",
       [](tlv::TlvWriter& w) { ok(tlv::tlv_put_u32(w, 4, 2)); w.out[w.position + 100] = 1; },
       CoreError::Damaged},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = store::read_manifest(key_of(5), id_of(1), seal_manifest_plaintext(c.fill));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.expected);
  }

  // The element rows above differ from these only in their fault.
  for (auto const& good : {one_element(2, {{1, 16}, {2, 8}}), one_element(3, {{1, 16}, {2, 8}, {3, 32}})})
    EXPECT_TRUE(store::read_manifest(key_of(5), id_of(1), seal_manifest_plaintext(good)));

  auto skipped = seal_manifest_plaintext([](tlv::TlvWriter& w) {
    put_empty_list(w, 1);
    ok(tlv::tlv_begin(w, 2, true));
    ok(tlv::tlv_begin(w, 1, false));
    ok(tlv::tlv_put_bytes(w, 1, id_of(9)));
    ok(tlv::tlv_put_u8(w, 0x8000, 1));  // a field of a later version inside an element
    ok(tlv::tlv_end(w));
    ok(tlv::tlv_end(w));
    ok(tlv::tlv_put_u32(w, 4, 6));
    ok(tlv::tlv_put_u8(w, 0x9000, 1));  // and one at the top
  });
  auto read = store::read_manifest(key_of(5), id_of(1), skipped);
  ASSERT_TRUE(read) << "fields from 0x8000 up are skipped";
  EXPECT_EQ(read->next_segment, 6u);
  EXPECT_TRUE(store::manifest_lookup(*read, id_of(9)));
}

TEST(KeysFile, RefusesBadVaultKeyEntries) {
  // One element with the given fields, inside a file whose keyset record is in place.
  struct Field {
    uint16_t tag;
    std::size_t length;
  };
  auto file_with = [](std::vector<Field> const& fields) {
    std::vector<uint8_t> out(1000);
    std::memcpy(out.data(), "CVK1", 4);
    tlv::TlvWriter w(std::span<uint8_t>(out).subspan(4));
    std::vector<uint8_t> filler(200, 0x5A);
    ok(tlv::tlv_put_bytes(w, 1, std::span(filler).first(135)));
    ok(tlv::tlv_begin(w, 2, true));
    ok(tlv::tlv_begin(w, 1, false));
    for (auto const& f : fields) ok(tlv::tlv_put_bytes(w, f.tag, std::span(filler).first(f.length)));
    ok(tlv::tlv_end(w));
    ok(tlv::tlv_end(w));
    out.resize(4 + w.position);
    return out;
  };
  struct Case {
    char const* why;
    std::vector<Field> fields;
    bool ok;
  } const cases[] = {
      {"complete", {{1, 16}, {2, 4}, {3, 104}}, true},
      {"a later field is skipped", {{1, 16}, {2, 4}, {3, 104}, {0x8000, 3}}, true},
      {"vault id of 15 bytes", {{1, 15}, {2, 4}, {3, 104}}, false},
      {"epoch of 8 bytes", {{1, 16}, {2, 8}, {3, 104}}, false},
      {"box of 103 bytes", {{1, 16}, {2, 4}, {3, 103}}, false},
      {"no box", {{1, 16}, {2, 4}}, false},
      {"no vault id", {{2, 4}, {3, 104}}, false},
      {"unknown field 4", {{1, 16}, {2, 4}, {3, 104}, {4, 1}}, false},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.why);
    auto r = store::read_keys_file(file_with(c.fields));
    ASSERT_EQ(r.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error(), CoreError::Damaged);
    }
  }
}
