// The reuse comparison of the health check: every digest against every later one, whole
// digests at a time, with the processor's vector unit where it has one. No path branches on
// digest bytes or stops early: the time depends on the number of digests only.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kelvane/core/health.hpp"
#include "kelvane/platform/wipe.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace kelvane::health {

namespace {

// Every digest against every later one, scalar: reused[j] gains whether any later digest
// equals digest j, and each later one gains whether it equals digest j.
void mark_portable(std::span<Digest const> digests, std::span<uint8_t> reused) {
  for (std::size_t j = 0; j < digests.size(); ++j) {
    uint8_t any = 0;
    for (std::size_t k = j + 1; k < digests.size(); ++k) {
      uint8_t const same = same_digest(digests[j], digests[k]);
      any |= same;
      reused[k] |= same;
    }
    reused[j] |= any;
  }
}

#if defined(__x86_64__)

// The vector units read the digests column by column: word w (8 bytes) of digest k at
// words[w * stride + k], so that eight digests' word w fill one register and one compare per
// word tells, lane by lane, which of eight digests equal digest j. Lanes past the digests are
// zero and never counted.
struct Columns {
  std::vector<uint64_t> words;
  std::size_t stride = 0;  // the count rounded up to a whole block of eight

  explicit Columns(std::span<Digest const> digests)
      : words(4 * ((digests.size() + 7) / 8 * 8), 0), stride((digests.size() + 7) / 8 * 8) {
    for (std::size_t k = 0; k < digests.size(); ++k)
      for (std::size_t w = 0; w < 4; ++w) std::memcpy(&words[w * stride + k], digests[k].data() + 8 * w, 8);
  }
  ~Columns() { platform::secure_zero(words.data(), words.size() * sizeof(uint64_t)); }
  Columns(Columns const&) = delete;
  Columns& operator=(Columns const&) = delete;

  uint64_t const* column(std::size_t w) const { return words.data() + w * stride; }
};

// The lanes of block b that hold digests after `row` and before n. They depend on the indices,
// never on the digests.
inline unsigned lanes_after(std::size_t row, std::size_t n, std::size_t b) {
  std::size_t const first = b * 8;
  unsigned const low = first > row ? 0u : static_cast<unsigned>(std::min<std::size_t>(row + 1 - first, 8));
  unsigned const high = static_cast<unsigned>(std::min<std::size_t>(n - first, 8));
  return (0xFFu << low) & (0xFFu >> (8 - high)) & 0xFFu;
}

// Hands the vector units' result, one bit per digest in blocks of eight, to the one-byte flags.
void spread_blocks(std::span<uint8_t> reused, std::vector<uint8_t> const& blocks) {
  for (std::size_t k = 0; k < reused.size(); ++k) reused[k] |= static_cast<uint8_t>((blocks[k / 8] >> (k % 8)) & 1);
}

// The lanes of block b for rows j .. j + R - 1, eight bits per row.
template <std::size_t R>
uint32_t row_lanes(std::size_t j, std::size_t n, std::size_t b) {
  uint32_t lanes = 0;
  for (std::size_t r = 0; r < R; ++r) lanes |= lanes_after(j + r, n, b) << (8 * r);
  return lanes;
}

// One block of eight digests against rows j .. j + R - 1: each word of the block is loaded once
// for all R rows, xor-ed with the row's word and the four or-ed together; a lane that comes out
// zero is an equal digest. Answers eight bits per row, within `lanes`.
template <std::size_t R>
[[gnu::target("avx512f")]] inline uint32_t block_avx512(__m512i const (&mine)[R][4], Columns const& columns,
                                                       std::size_t at, uint32_t lanes) {
  __m512i const theirs[4] = {_mm512_loadu_si512(columns.column(0) + at), _mm512_loadu_si512(columns.column(1) + at),
                             _mm512_loadu_si512(columns.column(2) + at), _mm512_loadu_si512(columns.column(3) + at)};
  uint32_t same = 0;
  for (std::size_t r = 0; r < R; ++r) {
    __m512i const differ =
        _mm512_or_si512(_mm512_or_si512(_mm512_xor_si512(mine[r][0], theirs[0]), _mm512_xor_si512(mine[r][1], theirs[1])),
                        _mm512_or_si512(_mm512_xor_si512(mine[r][2], theirs[2]), _mm512_xor_si512(mine[r][3], theirs[3])));
    same |= uint32_t{_mm512_mask_testn_epi64_mask(static_cast<__mmask8>(lanes >> (8 * r)), differ, differ)} << (8 * r);
  }
  return same;
}

// Rows j .. j + R - 1 against every later digest.
template <std::size_t R>
[[gnu::target("avx512f")]] void rows_avx512(Columns const& columns, std::size_t j, std::size_t n,
                                           std::vector<uint8_t>& blocks) {
  __m512i mine[R][4];
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t w = 0; w < 4; ++w) mine[r][w] = _mm512_set1_epi64(static_cast<long long>(columns.column(w)[j + r]));
  uint32_t any = 0;
  std::size_t const last = (n - 1) / 8;
  std::size_t const whole_from = (j + R) / 8 + 1;  // blocks from here on lie after every row
  uint32_t const all = R == 4 ? 0xFFFFFFFFu : (1u << (8 * R)) - 1;
  for (std::size_t b = (j + 1) / 8; b <= last; ++b) {
    // Only the first blocks (which hold the rows themselves) and the last (which may run past
    // n) have lanes to leave out.
    uint32_t const lanes = b < whole_from || b == last ? row_lanes<R>(j, n, b) : all;
    uint32_t const same = block_avx512<R>(mine, columns, b * 8, lanes);
    any |= same;
    uint32_t folded = 0;  // the eight bits of each row or-ed into one byte
    for (std::size_t r = 0; r < R; ++r) folded |= same >> (8 * r);
    blocks[b] |= static_cast<uint8_t>(folded);
  }
  for (std::size_t r = 0; r < R; ++r)
    blocks[(j + r) / 8] |= static_cast<uint8_t>((((any >> (8 * r)) & 0xFF) != 0) << ((j + r) % 8));
}

[[gnu::target("avx2")]] inline __m256i load_words(uint64_t const* column, std::size_t at) {
  return _mm256_loadu_si256(reinterpret_cast<__m256i const*>(column + at));
}

// The same with four lanes per register, two rows at a time: two registers per block of eight.
template <std::size_t R>
[[gnu::target("avx2")]] void rows_avx2(Columns const& columns, std::size_t j, std::size_t n,
                                      std::vector<uint8_t>& blocks) {
  __m256i mine[R][4];
  for (std::size_t r = 0; r < R; ++r)
    for (std::size_t w = 0; w < 4; ++w) mine[r][w] = _mm256_set1_epi64x(static_cast<long long>(columns.column(w)[j + r]));
  __m256i const zero = _mm256_setzero_si256();
  unsigned any[R] = {};
  for (std::size_t b = (j + 1) / 8; b * 8 < n; ++b) {
    unsigned found = 0;
    for (std::size_t half = 0; half < 2; ++half) {
      std::size_t const at = b * 8 + half * 4;
      __m256i const theirs[4] = {load_words(columns.column(0), at), load_words(columns.column(1), at),
                                 load_words(columns.column(2), at), load_words(columns.column(3), at)};
      for (std::size_t r = 0; r < R; ++r) {
        __m256i const differ =
            _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(mine[r][0], theirs[0]), _mm256_xor_si256(mine[r][1], theirs[1])),
                            _mm256_or_si256(_mm256_xor_si256(mine[r][2], theirs[2]), _mm256_xor_si256(mine[r][3], theirs[3])));
        auto const equal = static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(_mm256_cmpeq_epi64(differ, zero))));
        unsigned const same = (equal << (4 * half)) & lanes_after(j + r, n, b);
        any[r] |= same;
        found |= same;
      }
    }
    blocks[b] |= static_cast<uint8_t>(found);
  }
  for (std::size_t r = 0; r < R; ++r) blocks[(j + r) / 8] |= static_cast<uint8_t>((any[r] != 0) << ((j + r) % 8));
}

// Rows `group` at a time while that many are left, then one by one; every block of the
// columns then serves `group` rows per load.
using Rows = void (*)(Columns const&, std::size_t j, std::size_t n, std::vector<uint8_t>& blocks);

void mark_in_rows(std::span<Digest const> digests, std::span<uint8_t> reused, std::size_t group, Rows rows,
                  Rows one_row) {
  std::size_t const n = digests.size();
  if (n < 2) return;
  Columns const columns(digests);
  std::vector<uint8_t> blocks(columns.stride / 8, 0);
  std::size_t j = 0;
  for (; j + group < n; j += group) rows(columns, j, n, blocks);
  for (; j + 1 < n; ++j) one_row(columns, j, n, blocks);
  spread_blocks(reused, blocks);
}

#endif

}  // namespace

bool compare_unit_available(CompareUnit unit) {
  switch (unit) {
    case CompareUnit::Portable: return true;
#if defined(__x86_64__)
    case CompareUnit::Avx2: return __builtin_cpu_supports("avx2");
    case CompareUnit::Avx512: return __builtin_cpu_supports("avx512f");
#else
    case CompareUnit::Avx2:
    case CompareUnit::Avx512: return false;
#endif
  }
  return false;
}

CompareUnit best_compare_unit() {
  if (compare_unit_available(CompareUnit::Avx512)) return CompareUnit::Avx512;
  if (compare_unit_available(CompareUnit::Avx2)) return CompareUnit::Avx2;
  return CompareUnit::Portable;
}

void mark_reused(std::span<Digest const> digests, std::span<uint8_t> reused, CompareUnit unit) {
  if (reused.size() < digests.size()) digests = digests.first(reused.size());
  if (!compare_unit_available(unit)) unit = CompareUnit::Portable;
  switch (unit) {
#if defined(__x86_64__)
    case CompareUnit::Avx512: mark_in_rows(digests, reused, 4, &rows_avx512<4>, &rows_avx512<1>); return;
    case CompareUnit::Avx2: mark_in_rows(digests, reused, 2, &rows_avx2<2>, &rows_avx2<1>); return;
#endif
    default: mark_portable(digests, reused); return;
  }
}

}  // namespace kelvane::health
