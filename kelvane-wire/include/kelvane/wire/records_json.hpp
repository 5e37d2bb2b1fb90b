// The records of records.hpp as JSON.
//
// Writing: compact (no white space anywhere), members in the record's declared order, an
// optional member without a value left out with its key; "null" is never written. Cannot fail.
//
// Reading is strict and all or nothing: exactly one JSON value with only white space around
// it; an object whose listed keys (compared byte for byte, so case matters) occur at most once
// each and every non-optional one at least once; keys the record does not list skipped with
// whatever value they hold; a text only from a string, an integer only from a number without
// fraction or exponent that fits the field, a flag only from true or false, a list only from an
// array whose every element reads. Nested records read by the same rules.
#pragma once
#include <expected>
#include <string>
#include <string_view>

#include "kelvane/wire/records.hpp"

namespace kelvane::wire {

std::string to_json(PreloginBody const& body);
std::string to_json(KeysetBody const& body);
std::string to_json(LoginBody const& body);
std::string to_json(SignupBody const& body);
std::string to_json(ExchangeBody const& body);
std::string to_json(PutBody const& body);
// SERVER.JSON as a person would write it; for tests and tools, the program never writes it.
std::string to_json(ServerConfig const& config);

// Why an answer did not read, for logs and test messages: nothing acts on the text.
struct [[nodiscard]] ReadFailure {
  std::string why;
};

// One reader per answer record: Config, PreloginDone, KeysetDone, LoginDone, SignupDone,
// ExchangeDone, Vaults, Devices, Changes, Revisions, PutDone, Conflict, ErrorBody and
// ServerConfig. Any other type does not link.
template <class Record>
[[nodiscard]] std::expected<Record, ReadFailure> read(std::string_view body);

}  // namespace kelvane::wire
