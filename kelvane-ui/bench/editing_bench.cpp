// What editing a long note costs per frame and per key: laying out and drawing the note box
// over a full 4096-byte note (the whole note is broken into lines twice, character by
// character), typing into its middle, and finding the position under the pointer.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kelvane/support/random.hpp"
#include "kelvane/ui/copy.hpp"
#include "kelvane/ui/edit.hpp"

namespace {

using namespace kelvane;

constexpr int32_t WIDTH = 1120;
constexpr int32_t HEIGHT = 740;
constexpr edit::NoteBoxColours COLOURS{0xFFFFFF, 0xD9DEE6, 0x2F5BEA, 0x2F5BEA, 0x12151B};
constexpr raster::Rect BOX{40, 40, 544, 200};

std::string long_note() {
  std::string note;
  std::string_view const words[] = {"deploy ", "the ", "service ", "https://status.example.com/api ", "after ",
                                    "backup\n", "ana@example.com, ", "(maybe) "};
  for (std::size_t i = 0; note.size() + 40 < 4096; ++i) note += words[i % std::size(words)];
  return note;
}

struct Editor {
  std::unique_ptr<ui::Ui> ui = ui::Ui::make(ui::Screen::Main, ui::Prefs{}, 1'780'000'000'000);
  std::vector<uint32_t> pixels = std::vector<uint32_t>(WIDTH * HEIGHT);
  raster::Canvas canvas = raster::Canvas::make(pixels, WIDTH, HEIGHT, 4).value();

  Editor() {
    support::DeterministicRandom random(1);
    ui->editor_item = *item::new_item(random.source(), Id{}, item::ItemKind::PrivateNote, 1);
    ui->editor_item->note.set(long_note());
    ui->mode = ui::Mode::Editor;
    ui->focus_field = ui::FieldId::Note;
    ui->note_caret = ui->note_sel_anchor = 2000;
  }
};

void DrawFullNoteBox(benchmark::State& state) {
  Editor e;
  for (auto _ : state) {
    e.ui->hit_count = 0;
    e.ui->menu_target_count = 0;
    edit::draw_note_box(*e.ui, e.canvas, COLOURS, BOX);
    benchmark::DoNotOptimize(e.pixels.data());
  }
}
BENCHMARK(DrawFullNoteBox);

void TypeAndDeleteInTheMiddle(benchmark::State& state) {
  Editor e;
  e.ui->editor_item->note.set(long_note().substr(0, 4000));
  for (auto _ : state) {
    edit::insert_text(*e.ui, "x");
    edit::delete_text(*e.ui, false, false);
    benchmark::DoNotOptimize(e.ui->editor_item->note.bytes);
  }
}
BENCHMARK(TypeAndDeleteInTheMiddle);

void PositionUnderThePointer(benchmark::State& state) {
  Editor e;
  edit::draw_note_box(*e.ui, e.canvas, COLOURS, BOX);
  std::span<ui::TextRun const> lines(e.ui->note_lines.data(), e.ui->note_line_count);
  std::string_view const note = e.ui->editor_item->note.as_str();
  int32_t x = 0;
  for (auto _ : state) {
    x = (x + 37) % 560;
    benchmark::DoNotOptimize(copy::index_at(e.ui->text_font, lines, 4, note, x, 40 + x % 200));
  }
}
BENCHMARK(PositionUnderThePointer);

}  // namespace
