// fontgen: rasterises the four source fonts into the built-in font table the renderer reads
// from the program image, and writes a manifest that says exactly what went in.
//
//   fontgen --fonts DIR --out TABLE --manifest FILE --package-version VERSION
//
// Each face is rendered at pixel size x scale / 4 device pixels without hinting, with 8-bit
// coverage. Advances are the outline's unhinted advances rounded to 1/64 pixel, so a glyph's
// advance at scale s is s/4 of its advance at scale 4 up to that rounding. Ascent and descent
// are the font's (hhea) ascender and descender at that size, rounded outwards to whole pixels.
// The output depends only on the font files and the FreeType version, both in the manifest.
#include <ft2build.h>
#include FT_FREETYPE_H
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/raster/font_format.hpp"
#include "kelvane/raster/font_writer.hpp"

namespace {

using kelvane::raster::FONT_FACE_LIST;
using kelvane::raster::FONT_SCALES;

constexpr std::array<char const*, 4> FAMILY_FILES = {
    "LiberationSans-Regular.ttf", "LiberationSans-Bold.ttf",
    "LiberationMono-Regular.ttf", "LiberationMono-Bold.ttf"};

using kelvane::raster::FaceImage;
using kelvane::raster::GlyphImage;

[[noreturn]] void fail(std::string const& message) {
  std::fprintf(stderr, "fontgen: %s\n", message.c_str());
  std::exit(1);
}

int16_t to_i16(long v, char const* what) {
  if (v < INT16_MIN || v > INT16_MAX) fail(std::string(what) + " does not fit 16 bits");
  return static_cast<int16_t>(v);
}

// Floor division for the descender, which is negative.
long floor_div(long a, long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0); }
long ceil_div(long a, long b) { return -floor_div(-a, b); }

std::vector<uint8_t> read_file(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string sha256_hex(std::vector<uint8_t> const& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  std::string hex;
  char two[3];
  for (unsigned char b : digest) {
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

FaceImage render_face(FT_Face ft, uint8_t family, uint8_t pixel_size, uint8_t scale) {
  // Pixel size x scale / 4 in 26.6 at 72 dpi, where one point is one pixel.
  long const ppem_64 = long{pixel_size} * scale * 16;
  if (FT_Set_Char_Size(ft, 0, ppem_64, 72, 72) != 0) fail("cannot set the character size");

  FaceImage face{family, pixel_size, scale, 0, 0, {}};
  long const units = ft->units_per_EM;
  face.ascent = to_i16(ceil_div(long{ft->ascender} * ppem_64, units * 64), "ascent");
  face.descent = to_i16(floor_div(long{ft->descender} * ppem_64, units * 64), "descent");

  for (char32_t c : kelvane::raster::family_code_points(family)) {
    FT_UInt index = FT_Get_Char_Index(ft, c);
    if (index == 0) fail("the font has no glyph for U+" + std::to_string(static_cast<unsigned>(c)));
    if (FT_Load_Glyph(ft, index, FT_LOAD_NO_HINTING | FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0)
      fail("cannot render U+" + std::to_string(static_cast<unsigned>(c)));
    FT_GlyphSlot slot = ft->glyph;
    FT_Bitmap const& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY && bm.rows * bm.width != 0) fail("unexpected bitmap mode");

    GlyphImage g{};
    g.code_point = static_cast<uint32_t>(c);
    // linearHoriAdvance is the unhinted advance in 16.16 pixels; round it to 1/64 pixel.
    g.advance = static_cast<uint32_t>((slot->linearHoriAdvance + 512) >> 10);
    g.width = static_cast<uint16_t>(bm.width);
    g.height = static_cast<uint16_t>(bm.rows);
    if (g.width == 0 || g.height == 0) {
      g.width = g.height = 0;
    } else {
      g.left = to_i16(slot->bitmap_left, "left offset");
      g.top = to_i16(-long{slot->bitmap_top}, "top offset");
      for (unsigned row = 0; row < bm.rows; ++row) {
        unsigned char const* line = bm.buffer + static_cast<long>(row) * bm.pitch;
        g.coverage.insert(g.coverage.end(), line, line + bm.width);
      }
    }
    face.glyphs.push_back(std::move(g));
  }
  return face;
}

}  // namespace

int main(int argc, char** argv) {
  std::string fonts_dir, out_path, manifest_path, package_version;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--fonts") fonts_dir = argv[i + 1];
    else if (flag == "--out") out_path = argv[i + 1];
    else if (flag == "--manifest") manifest_path = argv[i + 1];
    else if (flag == "--package-version") package_version = argv[i + 1];
    else fail("unknown option " + std::string(flag));
  }
  if (fonts_dir.empty() || out_path.empty() || manifest_path.empty() || package_version.empty())
    fail("usage: fontgen --fonts DIR --out TABLE --manifest FILE --package-version VERSION");
  if (sodium_init() < 0) fail("libsodium did not start");

  FT_Library library;
  if (FT_Init_FreeType(&library) != 0) fail("FreeType did not start");
  FT_Int major, minor, patch;
  FT_Library_Version(library, &major, &minor, &patch);

  std::array<std::vector<uint8_t>, 4> files;
  std::array<FT_Face, 4> ft_faces{};
  for (std::size_t family = 0; family < FAMILY_FILES.size(); ++family) {
    files[family] = read_file(fonts_dir + "/" + FAMILY_FILES[family]);
    if (FT_New_Memory_Face(library, files[family].data(), static_cast<FT_Long>(files[family].size()), 0,
                           &ft_faces[family]) != 0)
      fail(std::string("FreeType cannot open ") + FAMILY_FILES[family]);
  }

  std::vector<FaceImage> faces;
  for (auto const& kind : FONT_FACE_LIST)
    for (uint8_t scale : FONT_SCALES) faces.push_back(render_face(ft_faces[kind.family], kind.family, kind.pixel_size, scale));
  std::vector<uint8_t> const table = kelvane::raster::write_font_table(faces);
  if (table.size() > UINT32_MAX) fail("the table outgrew 32-bit offsets");

  std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(table.data()), static_cast<std::streamsize>(table.size()));
  if (!out.flush()) fail("cannot write " + out_path);

  std::ofstream manifest(manifest_path, std::ios::trunc);
  manifest << "# The built-in font table and what it was made from. Written by tools/fontgen; run `make fonts`.\n"
           << "package fonts-liberation2 " << package_version << "\n"
           << "freetype " << major << "." << minor << "." << patch << "\n"
           << "rendering pixel-size*scale/4 px, FT_LOAD_NO_HINTING, 8-bit coverage; advances unhinted, 1/64 px\n";
  for (std::size_t family = 0; family < FAMILY_FILES.size(); ++family)
    manifest << "font " << family << " " << FAMILY_FILES[family] << " sha256 " << sha256_hex(files[family]) << "\n";
  for (auto const& f : faces)
    manifest << "face family " << int{f.family} << " size " << int{f.pixel_size} << " scale " << f.scale
             << " ascent " << f.ascent << " descent " << f.descent << " glyphs " << f.glyphs.size() << "\n";
  manifest << "table " << table.size() << " bytes sha256 " << sha256_hex(table) << "\n";
  if (!manifest.flush()) fail("cannot write " + manifest_path);

  for (FT_Face f : ft_faces) FT_Done_Face(f);
  FT_Done_FreeType(library);
  std::printf("fontgen: %zu faces, %zu bytes -> %s\n", faces.size(), table.size(), out_path.c_str());
  return 0;
}
