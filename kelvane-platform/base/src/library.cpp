#include "kelvane/platform/library.hpp"

#include <dlfcn.h>

namespace kelvane::platform {

std::expected<Library, std::string> open_library(char const* file_name) {
  if (void* handle = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL)) return Library{handle};
  char const* reason = ::dlerror();
  std::string sentence = "The library ";
  sentence += file_name;
  sentence += " could not be loaded";
  if (reason != nullptr) {
    sentence += " (";
    sentence += reason;
    sentence += ')';
  }
  sentence += '.';
  return std::unexpected(std::move(sentence));
}

void* find_symbol(Library library, char const* name) {
  return library.handle == nullptr ? nullptr : ::dlsym(library.handle, name);
}

}  // namespace kelvane::platform
