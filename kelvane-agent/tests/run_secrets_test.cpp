// After a run, no freed heap block may still hold the credential: the runner's copies of the
// variables' values, the child's environment, the values to hide and the output read before
// hiding all live in buffers wiped before they are freed. This program replaces operator new
// and delete so that, while the scan is on, every block is searched for the credential just
// before it is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/agent/run.hpp"
#include "kelvane/support/temp_dir.hpp"

namespace {

std::atomic<bool> scanning{false};
std::string_view looked_for;
std::atomic<int> copies_found{0};

void scan_before_free(void* block) {
  if (block == nullptr || !scanning.load()) return;
  std::size_t size = ::malloc_usable_size(block);
  if (::memmem(block, size, looked_for.data(), looked_for.size()) != nullptr) ++copies_found;
}

void* allocate(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* allocate_aligned(std::size_t size, std::align_val_t alignment) {
  auto align = static_cast<std::size_t>(alignment);
  if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new[](std::size_t size, std::align_val_t alignment) { return allocate_aligned(size, alignment); }
void* operator new(std::size_t size, std::nothrow_t const&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, std::nothrow_t const&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* block) noexcept {
  scan_before_free(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, std::align_val_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::align_val_t) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { operator delete(block); }
void operator delete(void* block, std::nothrow_t const&) noexcept { operator delete(block); }
void operator delete[](void* block, std::nothrow_t const&) noexcept { operator delete(block); }

namespace kelvane::support {
namespace {

using namespace std::chrono_literals;

TEST(RunSecrets, NoCopyOfTheCredentialIsLeftInFreedMemory) {
  // 45 bytes, like the credential of the finding, and one short enough to live inside a string
  // object rather than in a heap block of its own. Static, so that the scan's own copy of them
  // is not on the heap.
  static char const long_one[] = "kv-9Qw3Zr7Lp2Xm8Tn4Bc6Vd1Hf5Gj0Ks7Ua2Ye9Io4Pz";
  static char const short_one[] = "Zr7Lp2Xm8T";
  static_assert(sizeof long_one == 46);
  TempDir folder;
  std::vector<std::string> const argv = {
      "/bin/sh", "-c",
      // The program prints it plainly, encoded and on the other stream (from a variable that is
      // not concealed itself), so that output holding it is read, decoded and hidden.
      "printf '%s\\n' \"$KVN_TOKEN\"; printf %s \"$KVN_TOKEN\" | base64; echo \"$KVN_ALSO\" >&2"};
  for (std::string_view credential : {std::string_view(long_one), std::string_view(short_one)}) {
    SCOPED_TRACE(credential.size());
    looked_for = credential;
    copies_found = 0;
    scanning = true;
    {
      platform::WipedVector<run::CommandVar> vars;
      vars.push_back({"KVN_TOKEN", platform::WipedString(credential), true});
      vars.push_back({"KVN_ALSO", platform::WipedString(credential), false});
      auto outcome = run::run_with_limit(argv, vars, folder.path, 10s);
      ASSERT_TRUE(outcome.has_value()) << outcome.error();
      EXPECT_EQ(outcome->stdout.find(credential), std::string::npos);
      EXPECT_EQ(outcome->stderr.find(credential), std::string::npos);
    }
    scanning = false;
    EXPECT_EQ(copies_found.load(), 0);
  }
}

}  // namespace
}  // namespace kelvane::support
