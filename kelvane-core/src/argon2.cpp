// Argon2id over the caller's work memory (crypto.hpp). Apart from the rest of crypto, so a
// program that derives no key from a password does not load libargon2.
#include <limits>

#include <argon2.h>

#include "kelvane/core/crypto.hpp"

namespace kelvane::crypto {

using platform::secure_zero;

namespace {

// libargon2's allocation callbacks carry no context pointer, so the caller's work memory is
// lent to them through this per-thread slot for the length of one argon2_ctx call.
struct LentMemory {
  uint8_t* base;
  std::size_t bytes;
};
thread_local LentMemory const* lent_memory = nullptr;

int lend_work_memory(uint8_t** memory, std::size_t bytes) {
  // libargon2 ignores this result and tests the pointer, so a refusal must leave it null.
  *memory = lent_memory != nullptr && bytes <= lent_memory->bytes ? lent_memory->base : nullptr;
  return *memory != nullptr ? ARGON2_OK : ARGON2_MEMORY_ALLOCATION_ERROR;
}

// The memory stays the caller's; it is wiped by argon2id_derive.
void take_back_work_memory(uint8_t*, std::size_t) {}

bool argon2_params_refused(Argon2Params p, std::size_t password_size) {
  return p.lanes == 0 || p.lanes > ARGON2_MAX_LANES || p.passes == 0 || p.memory_kib < 8 ||
         p.memory_kib / 8 < p.lanes ||
         password_size > std::numeric_limits<uint32_t>::max();
}

}  // namespace

std::expected<Key, CoreError> argon2id_derive(std::span<uint8_t const> password,
                                              std::span<uint8_t const, 16> salt,
                                              Argon2Params params, std::span<Argon2Block> work) {
  struct WipeWork {
    std::span<Argon2Block> work;
    ~WipeWork() { secure_zero(work.data(), work.size_bytes()); }
  } const wipe_work{work};

  if (argon2_params_refused(params, password.size()))
    return std::unexpected(CoreError::KeyDerivationFailed);
  // Argon2 uses the memory rounded down to whole sync points: 4 blocks per lane.
  uint64_t const blocks_used = uint64_t(params.memory_kib) / (4ull * params.lanes) * 4ull * params.lanes;
  if (work.size() < blocks_used) return std::unexpected(CoreError::KeyDerivationFailed);

  Key out;
  argon2_context context{};
  context.out = out.data();
  context.outlen = KEY_BYTES;
  // libargon2 writes to the password only with ARGON2_FLAG_CLEAR_PASSWORD, which is not set.
  context.pwd = const_cast<uint8_t*>(password.data());
  context.pwdlen = static_cast<uint32_t>(password.size());
  context.salt = const_cast<uint8_t*>(salt.data());
  context.saltlen = static_cast<uint32_t>(salt.size());
  context.t_cost = params.passes;
  context.m_cost = params.memory_kib;
  context.lanes = params.lanes;
  context.threads = 1;
  context.version = ARGON2_VERSION_13;
  context.allocate_cbk = &lend_work_memory;
  context.free_cbk = &take_back_work_memory;
  context.flags = ARGON2_DEFAULT_FLAGS;

  LentMemory const lent{reinterpret_cast<uint8_t*>(work.data()), work.size_bytes()};
  lent_memory = &lent;
  int const result = argon2_ctx(&context, Argon2_id);
  lent_memory = nullptr;
  if (result != ARGON2_OK) return std::unexpected(CoreError::KeyDerivationFailed);  // out wipes itself
  return out;
}

}  // namespace kelvane::crypto
