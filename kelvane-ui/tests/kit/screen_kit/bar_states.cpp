// Named states of the sign-in bar: the fill prompt with one, three or no candidates and while
// busy, a status message, the save prompt for a typed sign-in (new and update), and an offered
// API key in the taller bar.
#include <array>

#include "screen_kit/states.hpp"

namespace kelvane::view::testing {

namespace {

using bar::BarState;

void candidates(BarState& s, uint64_t count) {
  constexpr std::array<std::string_view, 3> names = {"ana@example.com", "ana.work@example.com", "admin"};
  constexpr std::array<std::string_view, 3> titles = {"Mail", "Mail (work)", "Mail admin"};
  for (uint64_t i = 0; i < count; ++i) {
    s.candidates[i].item_id[0] = static_cast<uint8_t>(i + 1);
    s.candidates[i].first.set(names[i]);
    s.candidates[i].second.set(titles[i]);
  }
  s.candidate_count = count;
  s.site.set("mail.example.com");
}

void fill_one(BarState& s) { candidates(s, 1); }

void fill_three(BarState& s) {
  candidates(s, 3);
  s.chosen = 1;
  s.pointer_x = 420;  // over the counter
  s.pointer_y = 70;
}

void fill_busy(BarState& s) {
  candidates(s, 3);
  s.busy = 1;
}

void fill_none(BarState& s) { s.site.set("intranet.example.org"); }

void message(BarState& s) {
  candidates(s, 2);
  s.message.set("Filled your sign-in for mail.example.com.");
}

bar::SavePrompt typed(bool update) {
  bar::SavePrompt p;
  p.site.set("shop.example.net");
  p.second.set("ana@example.com");
  p.update = update ? 1 : 0;
  return p;
}

void save_new(BarState& s) { s.save_prompt = typed(false); }
void save_update(BarState& s) { s.save_prompt = typed(true); }

void offer(BarState& s, bool update, bool agents, bool vetora) {
  bar::SavePrompt p;
  p.site.set("api.example.com");
  p.name.set("Cloud gateway key");
  p.offer = 1;
  p.update = update ? 1 : 0;
  p.agents = agents ? 1 : 0;
  p.vetora = vetora ? 1 : 0;
  s.save_prompt = p;
}

void offer_new(BarState& s) { offer(s, false, false, false); }
void offer_update(BarState& s) { offer(s, true, true, true); }

constexpr std::array<NamedBarState, 9> STATES = {{
    {"bar-fill-one", bar::BAR_HEIGHT, fill_one},
    {"bar-fill-three", bar::BAR_HEIGHT, fill_three},
    {"bar-fill-busy", bar::BAR_HEIGHT, fill_busy},
    {"bar-fill-none", bar::BAR_HEIGHT, fill_none},
    {"bar-message", bar::BAR_HEIGHT, message},
    {"bar-save-new", bar::BAR_HEIGHT, save_new},
    {"bar-save-update", bar::BAR_HEIGHT, save_update},
    {"bar-offer-new", bar::OFFER_BAR_HEIGHT, offer_new},
    {"bar-offer-update-agents-vetora", bar::OFFER_BAR_HEIGHT, offer_update},
}};

}  // namespace

std::span<NamedBarState const> bar_states() { return STATES; }

}  // namespace kelvane::view::testing
