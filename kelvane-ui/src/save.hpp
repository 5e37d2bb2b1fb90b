// The item save's own working copies, kept apart so that a test can see them wiped: the setup
// text as step one reads it, and the two-step data read from it.
#pragma once
#include <optional>

#include "kelvane/core/otp.hpp"
#include "kelvane/ui/ui.hpp"

namespace kelvane::ui::save {

struct Scratch {
  FixedText<256> setup;
  std::optional<otp::OtpParams> read;
};

// Ui::save_item with the caller's scratch, which is wiped before it returns on every path.
Effect save_item(Ui& ui, bool confirmed, Scratch& scratch);

}  // namespace kelvane::ui::save
