#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <tesseract/capi.h>
#include <tesseract/version.h>

#include "kelvane/platform/library.hpp"
#include "kelvane/screen/capture.hpp"

namespace kelvane::screen {

namespace {

static_assert(TESSERACT_MAJOR_VERSION == 5, "the library opened below is tesseract 5's");
constexpr char const* LIBTESSERACT = "libtesseract.so.5";

// The engine's C functions, from its library opened at the first recognition: with leptonica,
// the image libraries and OpenMP it brings, loading it was the largest part of the desktop's
// start, and it is needed only when a window's text is read.
struct Tesseract {
  decltype(&::TessBaseAPICreate) create = nullptr;
  decltype(&::TessBaseAPIDelete) destroy = nullptr;
  decltype(&::TessBaseAPIInit2) init = nullptr;
  decltype(&::TessBaseAPIEnd) end = nullptr;
  decltype(&::TessBaseAPISetPageSegMode) set_page_seg_mode = nullptr;
  decltype(&::TessBaseAPISetImage) set_image = nullptr;
  decltype(&::TessBaseAPISetSourceResolution) set_source_resolution = nullptr;
  decltype(&::TessBaseAPIRecognize) recognize = nullptr;
  decltype(&::TessBaseAPIGetIterator) iterator = nullptr;
  decltype(&::TessResultIteratorGetUTF8Text) line_text = nullptr;
  decltype(&::TessResultIteratorNext) next = nullptr;
  decltype(&::TessResultIteratorDelete) delete_iterator = nullptr;
  decltype(&::TessDeleteText) delete_text = nullptr;
};

std::expected<Tesseract, OcrError> load_tesseract() {
  auto library = platform::open_library(LIBTESSERACT);
  if (!library)
    return std::unexpected(OcrError{OcrErrorKind::LibraryMissing, platform::library_error_text(library.error())});
  Tesseract t;
  auto const find = [&](char const* name, auto*& function) { return platform::find_function(*library, name, function); };
  if (find("TessBaseAPICreate", t.create) && find("TessBaseAPIDelete", t.destroy) && find("TessBaseAPIInit2", t.init) &&
      find("TessBaseAPIEnd", t.end) && find("TessBaseAPISetPageSegMode", t.set_page_seg_mode) &&
      find("TessBaseAPISetImage", t.set_image) && find("TessBaseAPISetSourceResolution", t.set_source_resolution) &&
      find("TessBaseAPIRecognize", t.recognize) && find("TessBaseAPIGetIterator", t.iterator) &&
      find("TessResultIteratorGetUTF8Text", t.line_text) && find("TessResultIteratorNext", t.next) &&
      find("TessResultIteratorDelete", t.delete_iterator) && find("TessDeleteText", t.delete_text))
    return t;
  return std::unexpected(OcrError{OcrErrorKind::LibraryMissing,
                                  "The library " + std::string(LIBTESSERACT) + " lacks a function Kelvane needs."});
}

// Opened once per process, at the first recognition; why not when it cannot be.
std::expected<Tesseract, OcrError> const& tesseract_library() {
  static std::expected<Tesseract, OcrError> const loaded = load_tesseract();
  return loaded;
}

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


}  // namespace

std::string ocr_error_text(OcrError const& error) {
  switch (error.kind) {
    case OcrErrorKind::SizeMismatch: return "the image to read does not match its size.";
    case OcrErrorKind::LibraryMissing: return "the text recognition engine could not start: " + error.cause;
    case OcrErrorKind::EngineStart: return "the text recognition engine could not start.";
    case OcrErrorKind::NoLanguageData: return "the text recognition engine could not start: no language data was found.";
    case OcrErrorKind::RecognitionFailed: break;
  }
  return "the text recognition failed.";
}

std::expected<std::vector<std::string>, OcrError> ocr_text(int32_t width, int32_t height,
                                                           std::vector<uint8_t> pixels) {
  if (width < 1 || height < 1 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
    return std::unexpected(OcrError{OcrErrorKind::SizeMismatch, {}});
  halve_to_fit(width, height, pixels, OCR_MAX_IMAGE_DIMENSION);

  auto const& loaded = tesseract_library();
  if (!loaded) return std::unexpected(loaded.error());
  Tesseract const& t = *loaded;
  auto const end_engine = [&t](TessBaseAPI* api) {
    t.end(api);
    t.destroy(api);
  };
  std::filesystem::path const folder = tessdata_folder();
  std::unique_ptr<TessBaseAPI, decltype(end_engine)> engine(t.create(), end_engine);
  if (!engine) return std::unexpected(OcrError{OcrErrorKind::EngineStart, {}});
  if (t.init(engine.get(), folder.c_str(), profile_languages(folder).c_str(), tesseract::OEM_DEFAULT) != 0)
    return std::unexpected(OcrError{OcrErrorKind::NoLanguageData, {}});

  // One grey byte a pixel: the engine reads grey anyway, and this way the channel order of
  // the capture cannot be mistaken.
  std::vector<uint8_t> grey(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < grey.size(); ++i) {
    uint8_t const* p = pixels.data() + i * 4;
    grey[i] = static_cast<uint8_t>((p[0] * 29 + p[1] * 150 + p[2] * 77) >> 8);
  }
  pixels = {};
  t.set_page_seg_mode(engine.get(), tesseract::PSM_AUTO);
  t.set_image(engine.get(), grey.data(), width, height, 1, width);
  t.set_source_resolution(engine.get(), 96);  // the usual resolution of a screen
  if (t.recognize(engine.get(), nullptr) != 0) return std::unexpected(OcrError{OcrErrorKind::RecognitionFailed, {}});

  std::vector<std::string> lines;
  auto const delete_iterator = [&t](TessResultIterator* it) { t.delete_iterator(it); };
  std::unique_ptr<TessResultIterator, decltype(delete_iterator)> it(t.iterator(engine.get()), delete_iterator);
  if (it) {
    do {
      char* const text = t.line_text(it.get(), tesseract::RIL_TEXTLINE);
      if (text == nullptr) continue;
      std::string line(text);
      t.delete_text(text);
      while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
      if (!line.empty()) lines.push_back(std::move(line));
    } while (t.next(it.get(), tesseract::RIL_TEXTLINE));
  }
  return lines;
}

}  // namespace kelvane::screen
