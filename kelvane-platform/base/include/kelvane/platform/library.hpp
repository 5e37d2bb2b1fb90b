// Shared libraries that only some runs use, opened where they are first needed instead of by
// the dynamic loader at every start: a program that links a large library (text recognition,
// the HTTP client, the Unicode tables, OpenSSL) pays for mapping and relocating it, and for
// every library it brings, before main() even when the run never calls it. Each user keeps a
// table of the functions it calls, filled once from the opened library.
#pragma once
#include <expected>
#include <string>

namespace kelvane::platform {

// An opened library. It is never closed: its functions may still run on another thread, and
// the dynamic loader keeps one copy per process anyway, however often it is opened.
struct Library {
  void* handle = nullptr;
};

// Why a library did not open: its file name and the dynamic loader's reason (empty when the
// loader gave none). Each caller adds what the program cannot do without it.
struct [[nodiscard]] LibraryError {
  std::string file_name;
  std::string reason;
  friend bool operator==(LibraryError const&, LibraryError const&) = default;
};

// "The library libcurl.so.4 could not be loaded (<reason>)."; without a reason, no parentheses.
[[nodiscard]] std::string library_error_text(LibraryError const& error);

// Opens a library by its file name ("libcurl.so.4") with every symbol bound now, so a missing
// one shows here rather than later as a crash.
[[nodiscard]] std::expected<Library, LibraryError> open_library(char const* file_name);

// The address of a symbol of the library (or of a library it brought), or null.
[[nodiscard]] void* find_symbol(Library library, char const* name);

// Sets `function` to the library's function `name`; false when there is none.
template <class Function>
[[nodiscard]] bool find_function(Library library, char const* name, Function*& function) {
  // POSIX guarantees that a symbol's address from the loader converts to a function pointer.
  function = reinterpret_cast<Function*>(find_symbol(library, name));
  return function != nullptr;
}

}  // namespace kelvane::platform
