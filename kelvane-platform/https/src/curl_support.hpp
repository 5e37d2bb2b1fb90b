// What the two libcurl clients of this folder share: libcurl itself, opened and set up at the
// first request, the owners of the easy and multi handles, the header list that is wiped before
// it is freed, and the token test.
#pragma once
#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "kelvane/platform/library.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::platform::curl {

// The libcurl functions the clients call, as its header declares them. libcurl is opened at the
// first request rather than linked: with the TLS, LDAP, Kerberos and SSH libraries it brings,
// loading it was a large part of the desktop's start, and most runs make no request.
struct Api {
  Library library;  // also where the TLS library's own functions are found
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_version_info) version_info = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
};

// libcurl, opened and globally set up once per process (its set-up is not safe to run on two
// threads at once; a function-local static runs it exactly once); null when it cannot be, after
// saying why on standard error.
Api const* api();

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
    if (list != nullptr) api()->slist_free_all(list);
  }
  bool append(std::string_view line) {
    std::string copy(line);
    Api const* curl = api();
    curl_slist* grown = curl == nullptr ? nullptr : curl->slist_append(list, copy.c_str());
    secure_zero(copy.data(), copy.size());
    if (grown == nullptr) return false;
    list = grown;
    return true;
  }
};

struct EasyHandle {
  CURL* handle = api() == nullptr ? nullptr : api()->easy_init();
  EasyHandle() = default;
  EasyHandle(EasyHandle const&) = delete;
  EasyHandle& operator=(EasyHandle const&) = delete;
  ~EasyHandle() {
    if (handle != nullptr) api()->easy_cleanup(handle);
  }
};

// A multi handle: the kept connections of the transfers run through it.
struct MultiHandle {
  CURLM* handle = api() == nullptr ? nullptr : api()->multi_init();
  MultiHandle() = default;
  MultiHandle(MultiHandle const&) = delete;
  MultiHandle& operator=(MultiHandle const&) = delete;
  ~MultiHandle() {
    if (handle != nullptr) api()->multi_cleanup(handle);
  }
};

}  // namespace kelvane::platform::curl
