#include "kelvane/core/unicode.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/uvernum.h>

#include "kelvane/platform/library.hpp"
#include "kelvane/platform/wipe.hpp"

namespace kelvane::unicode {

namespace {

// ICU's functions, from its library opened at the first use: the console programs seldom need
// them, and loading ICU costs a program's start more than all of its own work. ICU's headers
// rename every function with the library's version ("u_charType_72"); the name is spelled by
// the same macro, so these are the functions the headers declare.
#define KELVANE_ICU_NAME_OF(function) KELVANE_ICU_TEXT_OF(function)
#define KELVANE_ICU_TEXT_OF(name) #name
struct Icu {
  decltype(&::u_charType) char_type = nullptr;
  decltype(&::u_hasBinaryProperty) has_binary_property = nullptr;
  decltype(&::u_strFromUTF8) from_utf8 = nullptr;
  decltype(&::u_strToUTF8) to_utf8 = nullptr;
  decltype(&::u_strToLower) to_lower = nullptr;
  decltype(&::unorm2_getNFCInstance) nfc_instance = nullptr;
  decltype(&::unorm2_normalize) normalize = nullptr;
};

Icu load_icu() {
  char const* const file = "libicuuc.so." U_ICU_VERSION_SHORT;
  auto library = platform::open_library(file);
  Icu icu;
  bool const found =
      library && platform::find_function(*library, KELVANE_ICU_NAME_OF(u_charType), icu.char_type) &&
      platform::find_function(*library, KELVANE_ICU_NAME_OF(u_hasBinaryProperty), icu.has_binary_property) &&
      platform::find_function(*library, KELVANE_ICU_NAME_OF(u_strFromUTF8), icu.from_utf8) &&
      platform::find_function(*library, KELVANE_ICU_NAME_OF(u_strToUTF8), icu.to_utf8) &&
      platform::find_function(*library, KELVANE_ICU_NAME_OF(u_strToLower), icu.to_lower) &&
      platform::find_function(*library, KELVANE_ICU_NAME_OF(unorm2_getNFCInstance), icu.nfc_instance) &&
      platform::find_function(*library, KELVANE_ICU_NAME_OF(unorm2_normalize), icu.normalize);
  if (!found) {
    // These answers have no way to fail, and a guessed one (a title sorted or a password
    // normalised differently) would be worse than stopping: ICU is a dependency of the install.
    std::fprintf(stderr, "%s\n",
                 library ? "The Unicode library libicuuc lacks a function Kelvane needs; reinstall Kelvane's dependencies."
                         : (platform::library_error_text(library.error()) +
                            " Kelvane needs it for Unicode text; reinstall Kelvane's dependencies.")
                               .c_str());
    std::_Exit(EXIT_FAILURE);
  }
  return icu;
}
#undef KELVANE_ICU_NAME_OF
#undef KELVANE_ICU_TEXT_OF

// Opened once per process, on whichever thread asks first (the loader's work happens once).
Icu const& icu() {
  static Icu const loaded = load_icu();
  return loaded;
}

bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// UTF-16 work space for one whole-text operation, wiped whatever way the operation ends.
// NFC can turn one UTF-16 unit into three (U+FB2C), lower-casing one into two (U+0130).
// Only what was written is wiped (the units and the terminating zero ICU adds when there is
// room): a title is a few dozen units in a space of 16384, and the sort lower-cases every
// title of the vault.
struct Scratch {
  UChar input[MAX_TEXT];
  UChar result[3 * MAX_TEXT];
  std::size_t input_written = MAX_TEXT;  // the whole space until an operation says otherwise
  std::size_t result_written = 3 * MAX_TEXT;
  ~Scratch() {
    platform::secure_zero(input, std::min(input_written, MAX_TEXT) * sizeof(UChar));
    platform::secure_zero(result, std::min(result_written, 3 * MAX_TEXT) * sizeof(UChar));
  }
  void wrote_input(int32_t units) { input_written = units < 0 ? MAX_TEXT : static_cast<std::size_t>(units) + 1; }
  void wrote_result(int32_t units) { result_written = units < 0 ? 3 * MAX_TEXT : static_cast<std::size_t>(units) + 1; }
};

// Reads a checked UTF-8 text into scratch.input; the number of UTF-16 units, or an error.
std::expected<int32_t, CoreError> to_utf16(std::string_view text, Scratch& scratch) {
  if (!text::is_utf8(text)) return std::unexpected(CoreError::BadInput);
  if (text.size() > MAX_TEXT) return std::unexpected(CoreError::NoSpace);
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = 0;
  icu().from_utf8(scratch.input, MAX_TEXT, &units, text.data(), static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::unexpected(CoreError::BadInput);
  scratch.wrote_input(units);
  return units;
}

// Writes scratch.result[0..units) as UTF-8 into out; wipes out when it does not fit.
std::expected<std::size_t, CoreError> to_utf8(Scratch const& scratch, int32_t units, std::span<uint8_t> out) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  auto capacity = static_cast<int32_t>(std::min<std::size_t>(out.size(), INT32_MAX));
  icu().to_utf8(reinterpret_cast<char*>(out.data()), capacity, &written, scratch.result, units, &status);
  if (U_FAILURE(status)) {
    platform::secure_zero(out);
    return std::unexpected(status == U_BUFFER_OVERFLOW_ERROR ? CoreError::NoSpace : CoreError::BadInput);
  }
  return static_cast<std::size_t>(written);
}

std::expected<std::size_t, CoreError> fail(std::span<uint8_t> out, CoreError error) {
  platform::secure_zero(out);
  return std::unexpected(error);
}

}  // namespace

void open_tables() { static_cast<void>(icu()); }

// ASCII is answered without the tables (its only letters are A-Z and a-z, its only numbers 0-9),
// so a list whose titles begin in ASCII draws its monograms without opening ICU in a frame.
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
  return is_scalar(c) && icu().has_binary_property(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= U'0' && c <= U'9';
  if (!is_scalar(c)) return false;
  auto const type = icu().char_type(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

LowerChars lower_char(char32_t c) {
  LowerChars same{{c, 0, 0}, 1};
  if (!is_scalar(c)) return same;
  UChar source[2];
  int32_t source_units = 0;
  UBool error = false;
  U16_APPEND(source, source_units, 2, static_cast<UChar32>(c), error);
  UChar lowered[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t units = icu().to_lower(lowered, 8, source, source_units, "", &status);
  if (error || U_FAILURE(status)) return same;
  LowerChars result{{0, 0, 0}, 0};
  for (int32_t i = 0; i < units;) {
    UChar32 d;
    U16_NEXT(lowered, i, units, d);
    if (result.count == 3) return same;
    result.chars[result.count++] = static_cast<char32_t>(d);
  }
  return result.count == 0 ? same : result;
}

std::expected<std::size_t, CoreError> normalize_nfc(std::string_view text, std::span<uint8_t> out) {
  Scratch scratch;
  auto units = to_utf16(text, scratch);
  if (!units) return fail(out, units.error());
  UErrorCode status = U_ZERO_ERROR;
  UNormalizer2 const* nfc = icu().nfc_instance(&status);
  if (U_FAILURE(status)) return fail(out, CoreError::BadInput);
  int32_t normalized = icu().normalize(nfc, scratch.input, *units, scratch.result, 3 * MAX_TEXT, &status);
  if (U_SUCCESS(status)) scratch.wrote_result(normalized);
  if (U_FAILURE(status)) return fail(out, status == U_BUFFER_OVERFLOW_ERROR ? CoreError::NoSpace : CoreError::BadInput);
  return to_utf8(scratch, normalized, out);
}

std::expected<std::size_t, CoreError> lower_text(std::string_view text, std::span<uint8_t> out) {
  Scratch scratch;
  auto units = to_utf16(text, scratch);
  if (!units) return fail(out, units.error());
  UErrorCode status = U_ZERO_ERROR;
  int32_t lowered = icu().to_lower(scratch.result, 3 * MAX_TEXT, scratch.input, *units, "", &status);
  if (U_SUCCESS(status)) scratch.wrote_result(lowered);
  if (U_FAILURE(status)) return fail(out, status == U_BUFFER_OVERFLOW_ERROR ? CoreError::NoSpace : CoreError::BadInput);
  return to_utf8(scratch, lowered, out);
}

}  // namespace kelvane::unicode
