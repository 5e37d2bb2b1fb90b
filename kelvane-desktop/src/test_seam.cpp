// The test build's frame record; see test_seam.hpp.
#include "test_seam.hpp"

#ifdef KELVANE_TEST_SEAM
#include <cstdlib>
#include <string>
#include <string_view>

#include "kelvane/desktop/app.hpp"
#include "kelvane/platform/files.hpp"

namespace kelvane::main {

namespace {

int32_t region_parameter(ui::Action const& action) {
  switch (ui::payload_shape(action.kind)) {
    case ui::PayloadShape::Byte: return action.byte();
    case ui::PayloadShape::SignedByte: return action.signed_byte();
    case ui::PayloadShape::FieldAndIndex: return static_cast<int32_t>(action.field()) + 256 * action.index();
    case ui::PayloadShape::U16: return action.u16();
    case ui::PayloadShape::None:
    case ui::PayloadShape::ItemId: return 0;
  }
  return 0;
}

std::string frame_text(App const& app) {
  ui::Ui const& ui = *app.ui;
  auto number = [](auto value) { return std::to_string(static_cast<int64_t>(value)); };
  std::string text;
  text += "zoom " + number(app.zoom) + "\n";
  text += "screen " + number(ui.screen) + "\n";
  text += "page " + number(ui.page) + "\n";
  text += "mode " + number(ui.mode) + "\n";
  text += "overlays close " + number(ui.close_dialog) + " notice " + number(ui.agent_notice_open) + " request " +
          number(ui.agent_request_open) + " approval " + number(ui.approval.has_value()) + " menu " +
          number(ui.menu_action.kind != ui::ActionKind::NoMenu) + "\n";
  text += "busy " + number(ui.busy) + "\n";
  text += "focus " + number(ui.focus_field) + " " + number(ui.focus_index) + "\n";
  text += "pointer " + number(app.pointer_x) + " " + number(app.pointer_y) + "\n";
  for (uint64_t i = 0; i < ui.hit_count && i < ui.hits.size(); ++i) {
    ui::HitRegion const& hit = ui.hits[i];
    text += "region " + number(hit.action.kind) + " " + number(region_parameter(hit.action)) + " " +
            number(hit.rect.x) + " " + number(hit.rect.y) + " " + number(hit.rect.w) + " " + number(hit.rect.h) + "\n";
  }
  // The sign-in bar's buttons while its window shows, in the bar's logical units.
  if (app.bar_window && shell::is_visible(*app.bar_window)) {
    text += "bar-zoom " + number(app.bar_zoom) + "\n";
    for (uint64_t i = 0; i < app.bar.button_count && i < app.bar.buttons.size(); ++i) {
      bar::BarButton const& button = app.bar.buttons[i];
      text += "bar " + number(button.code) + " " + number(button.x) + " " + number(button.y) + " " + number(button.w) +
              " " + number(button.h) + "\n";
    }
  }
  return text;
}

}  // namespace

void record_frame(App const& app) {
  // Read once; the UI thread alone draws, so the last record needs no lock.
  static char const* const path = std::getenv("KELVANE_FRAME_RECORD");
  static std::string last;
  static uint64_t frames = 0;
  if (path == nullptr || *path == '\0' || !app.ui) return;
  std::string text = frame_text(app);
  if (text == last) return;
  last = text;
  std::string const record = "frame " + std::to_string(++frames) + "\n" + text + "end\n";
  // Replaced through a temporary file, so a reader never sees half a record; a frame whose
  // record cannot be written is skipped, as the next one is written whole.
  (void)platform::replace_file(path, std::string(path) + ".tmp",
                               {reinterpret_cast<uint8_t const*>(record.data()), record.size()}, platform::Flush::No);
}

std::string test_ca_file() {
  char const* const file = std::getenv("KELVANE_TEST_CA_FILE");
  return file == nullptr ? std::string() : std::string(file);
}

bool program_presses_count_as_person() {
  static bool const asked = [] {
    char const* const value = std::getenv("KELVANE_TEST_PROGRAM_PRESSES");
    return value != nullptr && std::string_view(value) == "person";
  }();
  return asked;
}

}  // namespace kelvane::main
#endif
