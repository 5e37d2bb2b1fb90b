#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include "kelvane/screen/capture.hpp"

namespace kelvane::screen {

namespace {

// Locale language codes and the names of tesseract's data for them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> LANGUAGE_DATA = {{
    {"en", "eng"}, {"de", "deu"}, {"nl", "nld"}, {"fr", "fra"}, {"es", "spa"}, {"it", "ita"},
    {"pt", "por"}, {"sv", "swe"}, {"da", "dan"}, {"nb", "nor"}, {"nn", "nor"}, {"no", "nor"},
    {"fi", "fin"}, {"pl", "pol"}, {"cs", "ces"}, {"sk", "slk"}, {"hu", "hun"}, {"ro", "ron"},
    {"ru", "rus"}, {"uk", "ukr"}, {"tr", "tur"}, {"ja", "jpn"}, {"ko", "kor"}, {"zh", "chi_sim"},
}};

// Where tesseract keeps its data: TESSDATA_PREFIX as tesseract itself reads it, else the
// folder of Debian's language packages.
std::filesystem::path tessdata_folder() {
  if (char const* prefix = std::getenv("TESSDATA_PREFIX"); prefix != nullptr && *prefix != '\0') return prefix;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

// The languages of the user's locale settings that have recognition data, joined with '+' as
// tesseract takes them; English when none has. Missing data would make tesseract complain on
// standard error at every recognition, so only installed languages are asked for.
std::string profile_languages(std::filesystem::path const& folder) {
  std::string preferences;
  for (char const* variable : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    char const* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') continue;
    if (!preferences.empty()) preferences += ':';
    preferences += value;
  }
  std::string chosen;
  std::string_view rest = preferences;
  while (!rest.empty()) {
    std::string_view entry = rest.substr(0, rest.find(':'));
    rest.remove_prefix(std::min(rest.size(), entry.size() + 1));
    std::string_view const code = entry.substr(0, entry.find_first_of("_.@"));
    for (auto const& [locale_code, data] : LANGUAGE_DATA) {
      if (code != locale_code) continue;
      std::string const name(data);
      bool const seen = ("+" + chosen + "+").find("+" + name + "+") != std::string::npos;
      if (!seen && std::filesystem::exists(folder / (name + ".traineddata"))) chosen += (chosen.empty() ? "" : "+") + name;
    }
  }
  return chosen.empty() ? "eng" : chosen;
}

struct EngineEnd {
  void operator()(tesseract::TessBaseAPI* api) const {
    api->End();
    delete api;
  }
};

}  // namespace

std::expected<std::vector<std::string>, std::string> ocr_text(int32_t width, int32_t height,
                                                              std::vector<uint8_t> pixels) {
  if (width < 1 || height < 1 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::unexpected(std::string("the image to read does not match its size."));
  halve_to_fit(width, height, pixels, OCR_MAX_IMAGE_DIMENSION);

  std::filesystem::path const folder = tessdata_folder();
  std::unique_ptr<tesseract::TessBaseAPI, EngineEnd> engine(new tesseract::TessBaseAPI);
  if (engine->Init(folder.c_str(), profile_languages(folder).c_str(), tesseract::OEM_DEFAULT) != 0)
    return std::unexpected(std::string("the text recognition engine could not start: no language data was found."));

  // One grey byte a pixel: the engine reads grey anyway, and this way the channel order of
  // the capture cannot be mistaken.
  std::vector<uint8_t> grey(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    uint8_t const* p = pixels.data() + i * 4;
    grey[i] = static_cast<uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
  }
  pixels = {};
  engine->SetPageSegMode(tesseract::PSM_AUTO);
  engine->SetImage(grey.data(), width, height, 1, width);
  engine->SetSourceResolution(96);  // the usual resolution of a screen
  if (engine->Recognize(nullptr) != 0) return std::unexpected(std::string("the text recognition failed."));

  std::vector<std::string> lines;
  std::unique_ptr<tesseract::ResultIterator> it(engine->GetIterator());
  if (it) {
    do {
      std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
      if (!text) continue;
      std::string line(text.get());
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
    } while (it->Next(tesseract::RIL_TEXTLINE));
  }
  return lines;
}

}  // namespace kelvane::screen
