// Tables of cases name a core operation's outcome as the failure it gives, none for success.
#pragma once
#include <optional>

#include "kelvane/core/error.hpp"

namespace kelvane::support {

inline std::optional<CoreError> failure_of(CoreStatus const& status) {
  if (status) return std::nullopt;
  return status.error();
}

}  // namespace kelvane::support
