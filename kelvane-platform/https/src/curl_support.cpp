#include "curl_support.hpp"

#include <cstdio>
#include <optional>

namespace kelvane::platform::curl {

namespace {

constexpr char const* LIBCURL = "libcurl.so.4";

std::optional<Api> load() {
  auto library = open_library(LIBCURL);
  if (!library) {
    std::fprintf(stderr, "%s No HTTPS request can be made without it.\n", library_error_text(library.error()).c_str());
    return std::nullopt;
  }
  Api api;
  api.library = *library;
  decltype(&::curl_global_init) global_init = nullptr;
  bool const found = find_function(*library, "curl_global_init", global_init) &&
                     find_function(*library, "curl_easy_init", api.easy_init) &&
                     find_function(*library, "curl_easy_cleanup", api.easy_cleanup) &&
                     find_function(*library, "curl_easy_setopt", api.easy_setopt) &&
                     find_function(*library, "curl_easy_getinfo", api.easy_getinfo) &&
                     find_function(*library, "curl_easy_perform", api.easy_perform) &&
                     find_function(*library, "curl_slist_append", api.slist_append) &&
                     find_function(*library, "curl_slist_free_all", api.slist_free_all) &&
                     find_function(*library, "curl_version_info", api.version_info) &&
                     find_function(*library, "curl_multi_init", api.multi_init) &&
                     find_function(*library, "curl_multi_cleanup", api.multi_cleanup) &&
                     find_function(*library, "curl_multi_add_handle", api.multi_add_handle) &&
                     find_function(*library, "curl_multi_remove_handle", api.multi_remove_handle) &&
                     find_function(*library, "curl_multi_perform", api.multi_perform) &&
                     find_function(*library, "curl_multi_poll", api.multi_poll) &&
                     find_function(*library, "curl_multi_info_read", api.multi_info_read);
  if (!found) {
    std::fprintf(stderr, "The library %s lacks a function the HTTPS client needs.\n", LIBCURL);
    return std::nullopt;
  }
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return std::nullopt;
  return api;
}

}  // namespace

Api const* api() {
  static std::optional<Api> const loaded = load();
  return loaded ? &*loaded : nullptr;
}

}  // namespace kelvane::platform::curl
