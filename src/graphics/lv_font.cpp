// Glyphs of the retained-mode object layer's fonts, rasterised on first use
// from the packaged fonts: the sans-serif family for text and the icon font
// for the symbols in the private-use area. Only the display thread draws, but
// the cache takes a lock so that a measurement from a test thread is safe.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <map>
#include <mutex>
#include <vector>

#include "graphics/lv.h"
#include "graphics/lv_private.h"
#include "std/logging.h"

namespace {

const char* const kTextFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* const kIconFontFile = "/usr/share/fonts/truetype/font-awesome/fontawesome-webfont.ttf";

// Symbols the icon font lacks are drawn with a text glyph of the same meaning.
uint32_t lvfont_symbol_stand_in(uint32_t letter) {
  switch (letter) {
    case 0xF55A: return 0x232B;  // backspace: erase to the left
    case 0xF8A2: return 0x21B5;  // new line: downwards arrow with corner leftwards
    default: return 0;
  }
}

struct LvGlyph {
  lv_font_glyph_dsc_t dsc{};
  std::vector<uint8_t> bitmap;
  bool found = false;
};

class LvFontCache {
 public:
  static LvFontCache& get() {
    static LvFontCache cache;
    return cache;
  }

  const LvGlyph& glyph(const lv_font_t* font, uint32_t letter) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto key = std::make_pair(font->size, letter);
    auto it = glyphs_.find(key);
    if (it != glyphs_.end()) return it->second;
    return glyphs_[key] = render(font->size, letter);
  }

  lv_coord_t ascent(const lv_font_t* font) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = ascents_.find(font->size);
    if (it != ascents_.end()) return it->second;
    lv_coord_t value = static_cast<lv_coord_t>(std::lround(font->size * 0.93));
    if (text_ && FT_Set_Pixel_Sizes(text_, 0, font->size) == 0) {
      // Centre the face's ascent and descent in the handle's line height.
      const double asc = text_->size->metrics.ascender / 64.0, desc = -text_->size->metrics.descender / 64.0;
      value = static_cast<lv_coord_t>(std::lround(asc + (font->line_height - (asc + desc)) / 2.0));
    }
    return ascents_[font->size] = value;
  }

 private:
  LvFontCache() {
    if (FT_Init_FreeType(&library_) != 0) {
      LOG("Error: the font rasteriser could not be initialised");
      library_ = nullptr;
      return;
    }
    if (FT_New_Face(library_, kTextFontFile, 0, &text_) != 0) {
      LOG("Error: the display font ", kTextFontFile, " could not be loaded");
      text_ = nullptr;
    }
    if (FT_New_Face(library_, kIconFontFile, 0, &icons_) != 0) {
      LOG("Error: the icon font ", kIconFontFile, " could not be loaded");
      icons_ = nullptr;
    }
  }
  ~LvFontCache() {
    if (text_) FT_Done_Face(text_);
    if (icons_) FT_Done_Face(icons_);
    if (library_) FT_Done_FreeType(library_);
  }

  LvGlyph render(uint8_t size, uint32_t letter) {
    LvGlyph glyph;
    FT_Face face = nullptr;
    FT_UInt index = 0;
    const bool symbol = letter >= 0xF000 && letter <= 0xF8FF;
    if (symbol && icons_) {
      index = FT_Get_Char_Index(icons_, letter);
      if (index) face = icons_;
    }
    if (!face && text_) {
      uint32_t stand_in = symbol ? lvfont_symbol_stand_in(letter) : letter;
      index = stand_in ? FT_Get_Char_Index(text_, stand_in) : 0;
      if (index) face = text_;
    }
    if (!face) return glyph;
    // Icons are drawn a little smaller than the text so that they sit in its line.
    const FT_UInt pixels = face == icons_ ? static_cast<FT_UInt>(size * 15 / 16) : size;
    if (FT_Set_Pixel_Sizes(face, 0, pixels) != 0) return glyph;
    if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_NORMAL) != 0) return glyph;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    glyph.found = true;
    glyph.dsc.adv_w = static_cast<uint16_t>((slot->advance.x + 32) >> 6);
    glyph.dsc.box_w = static_cast<uint16_t>(bm.width);
    glyph.dsc.box_h = static_cast<uint16_t>(bm.rows);
    glyph.dsc.ofs_x = static_cast<int16_t>(slot->bitmap_left);
    glyph.dsc.ofs_y = static_cast<int16_t>(slot->bitmap_top - static_cast<int>(bm.rows));
    glyph.bitmap.resize(static_cast<std::size_t>(bm.width) * bm.rows);
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col)
        glyph.bitmap[row * bm.width + col] = bm.buffer[row * bm.pitch + col];
    return glyph;
  }

  std::mutex mutex_;
  FT_Library library_ = nullptr;
  FT_Face text_ = nullptr;
  FT_Face icons_ = nullptr;
  std::map<std::pair<uint8_t, uint32_t>, LvGlyph> glyphs_;
  std::map<uint8_t, lv_coord_t> ascents_;
};

}  // namespace

bool lv_font_get_glyph_dsc(const lv_font_t* font, lv_font_glyph_dsc_t* dsc, uint32_t letter, uint32_t) {
  if (!font) return false;
  const LvGlyph& glyph = LvFontCache::get().glyph(font, letter);
  if (dsc) *dsc = glyph.dsc;
  return glyph.found;
}

const uint8_t* lv_font_get_glyph_bitmap(const lv_font_t* font, uint32_t letter) {
  if (!font) return nullptr;
  const LvGlyph& glyph = LvFontCache::get().glyph(font, letter);
  return glyph.found && !glyph.bitmap.empty() ? glyph.bitmap.data() : nullptr;
}

lv_coord_t lv_font_get_line_height(const lv_font_t* font) { return font ? font->line_height : 0; }

lv_coord_t lv_private::font_ascent(const lv_font_t* font) { return LvFontCache::get().ascent(font); }
