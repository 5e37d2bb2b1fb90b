#include "kelvane/platform/library.hpp"

#include <dlfcn.h>

namespace kelvane::platform {

std::string library_error_text(LibraryError const& error) {
  std::string sentence = "The library ";
  sentence += error.file_name;
  sentence += " could not be loaded";
  if (!error.reason.empty()) {
    sentence += " (";
    sentence += error.reason;
    sentence += ')';
  }
  sentence += '.';
  return sentence;
}

std::expected<Library, LibraryError> open_library(char const* file_name) {
  if (void* handle = ::dlopen(file_name, RTLD_NOW | RTLD_LOCAL)) return Library{handle};
  char const* reason = ::dlerror();
  return std::unexpected(LibraryError{file_name, reason != nullptr ? reason : ""});
}

void* find_symbol(Library library, char const* name) {
  return library.handle == nullptr ? nullptr : ::dlsym(library.handle, name);
}

}  // namespace kelvane::platform
