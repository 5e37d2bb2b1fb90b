// Writes the catalogue of named states as pictures for people to look at: every state of the
// screen-test catalogue and every sign-in bar state, light and dark, at scales 4 and 8, as
// <out>/<state>-<light|dark>-<scale>.png; then the scripted tour through every screen at scales 4,
// 5, 6 and 8, light and dark, as <out>/tour-<scale>/<step number>-<step>-<light|dark>.png; with
// an index.html that shows them side by side.
//
//   kelvane-snapshots --out DIR [--only TEXT]   (only the states whose name contains TEXT,
//                                                and the tour when TEXT is part of "tour")
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/support/png_snapshot.hpp"
#include "screen_kit/states.hpp"
#include "screen_kit/tour.hpp"

namespace {

using namespace kelvane::view::testing;

constexpr int SCALES[] = {4, 8};
constexpr int TOUR_SCALES[] = {4, 5, 6, 8};

struct Picture {
  std::string name;
  std::vector<std::string> files;
};

std::string file_name(std::string_view state, bool dark, int scale) {
  return std::string(state) + (dark ? "-dark-" : "-light-") + std::to_string(scale) + ".png";
}

bool write(Window const& window, std::filesystem::path const& out, std::string const& name) {
  if (kelvane::support::write_png((out / name).string(), window.view(), window.width, window.height)) return true;
  std::fprintf(stderr, "could not write %s\n", (out / name).c_str());
  return false;
}

void write_index(std::filesystem::path const& out, std::vector<Picture> const& pictures) {
  std::ofstream html(out / "index.html");
  html << "<!doctype html><meta charset=utf-8><title>Kelvane snapshots</title>\n"
          "<style>body{font:14px sans-serif;background:#888}img{max-width:48vw;margin:4px}</style>\n";
  for (auto const& picture : pictures) {
    html << "<h2>" << picture.name << "</h2>\n";
    for (auto const& file : picture.files) html << "<a href=\"" << file << "\"><img src=\"" << file << "\"></a>\n";
  }
}

// The tour at one scale, light then dark: a picture per step with both palettes side by side.
// A step that could not act stops the walk there (the pictures so far are kept).
bool write_tour(std::filesystem::path const& out, int scale, std::vector<Picture>& pictures) {
  std::string const folder = "tour-" + std::to_string(scale);
  std::filesystem::create_directories(out / folder);
  std::size_t const first = pictures.size();
  bool ok = true;
  for (bool dark : {false, true}) {
    TourState tour(scale, dark);
    std::size_t n = 0;
    for (TourStep const& step : kelvane::view::testing::tour()) {
      if (!take(tour, step)) {
        std::fprintf(stderr, "tour at scale %d: step %s could not act\n", scale, std::string(step.name).c_str());
        ok = false;
        break;
      }
      tour.draw();
      char number[8];
      std::snprintf(number, sizeof number, "%02zu", n + 1);
      std::string const file = folder + "/" + number + "-" + std::string(step.name) + (dark ? "-dark" : "-light") + ".png";
      if (first + n == pictures.size())
        pictures.push_back(Picture{"tour at scale " + std::to_string(scale) + ": " + number + " " + std::string(step.name), {}});
      pictures[first + n].files.push_back(file);
      Window const& window = tour.on_bar() ? *tour.bar_window : tour.h.window;
      ok = write(window, out, file) && ok;
      ++n;
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out = "snapshots";
  std::string_view only;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view const flag = argv[i];
    if (flag == "--out") out = argv[i + 1];
    else if (flag == "--only") only = argv[i + 1];
  }
  std::filesystem::create_directories(out);
  FakeItems const items = FakeItems::sample();
  std::vector<Picture> pictures;
  bool ok = true;
  for (NamedState const& state : all_states()) {
    if (state.name.find(only) == std::string_view::npos) continue;
    Picture picture{std::string(state.name), {}};
    for (int scale : SCALES)
      for (bool dark : {false, true}) {
        Window window(state.width, state.height, scale);
        render(state, items, window, dark);
        picture.files.push_back(file_name(state.name, dark, scale));
        ok = write(window, out, picture.files.back()) && ok;
      }
    pictures.push_back(picture);
  }
  for (NamedBarState const& state : bar_states()) {
    if (state.name.find(only) == std::string_view::npos) continue;
    Picture picture{std::string(state.name), {}};
    for (int scale : SCALES)
      for (bool dark : {false, true}) {
        Window window(kelvane::bar::BAR_WIDTH, state.height, scale);
        render(state, window, dark);
        picture.files.push_back(file_name(state.name, dark, scale));
        ok = write(window, out, picture.files.back()) && ok;
      }
    pictures.push_back(picture);
  }
  if (std::string_view("tour").find(only) != std::string_view::npos)  // "--only tour": the tour alone
    for (int scale : TOUR_SCALES) ok = write_tour(out, scale, pictures) && ok;
  write_index(out, pictures);
  std::printf("%zu states written to %s\n", pictures.size(), out.c_str());
  return ok ? 0 : 1;
}
