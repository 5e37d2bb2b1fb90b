// What the two libcurl clients of this folder share: the one-time global set-up, the easy
// handle's owner, the header list that is wiped before it is freed, and the token test.
#pragma once
#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform::curl {

// libcurl's global set-up is not safe to run on two threads at once; a function-local static
// runs it exactly once.
inline bool ready() {
  static bool const is_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return is_ready;
}

inline bool is_token_character(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// An HTTP token (RFC 9110): a method or a header name.
inline bool is_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return is_token_character(static_cast<unsigned char>(c));
  });
}

// The header lines hold credentials; libcurl's list is wiped before it is freed. (libcurl's own
// copy of the request block is freed unwiped; that is beyond our reach.)
struct HeaderList {
  curl_slist* list = nullptr;
  HeaderList() = default;
  HeaderList(HeaderList const&) = delete;
  HeaderList& operator=(HeaderList const&) = delete;
  ~HeaderList() {
    for (curl_slist* node = list; node != nullptr; node = node->next)
      if (node->data != nullptr) secure_zero(node->data, std::char_traits<char>::length(node->data));
    curl_slist_free_all(list);
  }
  bool append(std::string_view line) {
    std::string copy(line);
    curl_slist* grown = curl_slist_append(list, copy.c_str());
    secure_zero(copy.data(), copy.size());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

struct EasyHandle {
  CURL* handle = curl_easy_init();
  EasyHandle() = default;
  EasyHandle(EasyHandle const&) = delete;
  EasyHandle& operator=(EasyHandle const&) = delete;
  ~EasyHandle() { curl_easy_cleanup(handle); }
};

}  // namespace kelvane::platform::curl
