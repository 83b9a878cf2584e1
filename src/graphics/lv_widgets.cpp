// Button, label, checkbox, bar and image of the retained-mode object layer.

#include <algorithm>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

namespace lv_private {

// Counts characters by stepping with utf8_next, which moves on by at least one byte, so the loop
// ends even on malformed text. "aé" has three bytes and gives 2.
uint32_t utf8_length(const std::string& text) {
  uint32_t count = 0;
  size_t offset = 0;
  while (offset < text.size()) {
    utf8_next(text.c_str(), offset);
    ++count;
  }
  return count;
}

// Turns a character index into a byte offset: in "aéb", index 2 is byte 3. An index past the end
// gives the size of the text, which is still a valid place to insert.
size_t utf8_offset(const std::string& text, uint32_t char_index) {
  size_t offset = 0;
  for (uint32_t i = 0; i < char_index && offset < text.size(); ++i) utf8_next(text.c_str(), offset);
  return offset;
}

// Uses the shortest form for the code, one to four bytes: 0xE9 becomes C3 A9. Codes from 0x110000
// on have no encoding and give an empty string.
std::string utf8_encode(uint32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // The top four bits go into the first byte and six into each of the others: 0x20AC becomes E2
    // 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x110000) {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// Reads the character at offset and moves offset behind it. The text must end in a NUL and offset
// must lie before it. A sequence cut short then meets the NUL, which is no continuation byte, so
// reading stops there.
uint32_t utf8_next(const char* text, size_t& offset) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(offset);
  // The first byte tells how many follow. A continuation byte on its own falls into the last case
  // and is returned as it is.
  int extra = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
  // The mask strips the length bits: 0x1F, 0x0F or 0x07 for one, two or three following bytes. For
  // C3 A9 this leaves 3, and 3 << 6 | 0x29 gives 0xE9.
  uint32_t c = extra == 0 ? first : first & (0x3F >> extra);
  size_t i = offset + 1;
  for (int k = 0; k < extra; ++k, ++i) {
    if ((byte(i) & 0xC0) != 0x80) {  // malformed or cut short: one byte, one character
      offset += 1;
      return first;
    }
    c = (c << 6) | (byte(i) & 0x3F);
  }
  offset = i;
  return c;
}

}  // namespace lv_private

using lv_private::obj_created;
using lv_private::obj_new;

// None of these five has an event handler of its own; what sets them apart in behaviour is the
// flags set at creation and their data.
const lv_obj_class_t lv_btn_class = {&lv_obj_class, "lv_btn", nullptr, true};
const lv_obj_class_t lv_label_class = {&lv_obj_class, "lv_label", nullptr, false};
const lv_obj_class_t lv_checkbox_class = {&lv_obj_class, "lv_checkbox", nullptr, true};
const lv_obj_class_t lv_bar_class = {&lv_obj_class, "lv_bar", nullptr, false};
const lv_obj_class_t lv_img_class = {&lv_obj_class, "lv_img", nullptr, false};

// ---------------------------------------------------------------------------

lv_obj_t* lv_btn_create(lv_obj_t* parent) {
  // A button has no data of its own and is a plain lv_obj_t. Only its class descriptor tells it
  // apart; a dynamic_cast cannot.
  lv_obj_t* obj = obj_new<lv_obj_t>(&lv_btn_class, parent);
  lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
  lv_obj_add_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS);
  obj_created(obj);
  return obj;
}

// ---------------------------------------------------------------------------

lv_obj_t* lv_label_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_label_t>(&lv_label_class, parent);
  // Without these flags a label takes no press, so one lying on a button leaves the click to the
  // button.
  lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE);
  obj_created(obj);
  return obj;
}

// Null keeps the current text and only asks for a redraw.
void lv_label_set_text(lv_obj_t* obj, const char* text) {
  auto* label = dynamic_cast<lv_label_t*>(obj);
  if (!label) return;
  if (text) label->text = text;
  lv_obj_invalidate(obj);
}

// Copies the text just as lv_label_set_text does, so the caller's buffer need not live on, and
// later changes to it do not show.
void lv_label_set_text_static(lv_obj_t* obj, const char* text) { lv_label_set_text(obj, text); }

const char* lv_label_get_text(const lv_obj_t* obj) {
  auto* label = dynamic_cast<const lv_label_t*>(obj);
  return label ? label->text.c_str() : "";
}

void lv_label_set_long_mode(lv_obj_t* obj, lv_label_long_mode_t mode) {
  if (auto* label = dynamic_cast<lv_label_t*>(obj)) label->long_mode = mode;
}

lv_label_long_mode_t lv_label_get_long_mode(const lv_obj_t* obj) {
  auto* label = dynamic_cast<const lv_label_t*>(obj);
  return label ? label->long_mode : static_cast<lv_label_long_mode_t>(LV_LABEL_LONG_WRAP);
}

// ---------------------------------------------------------------------------

lv_obj_t* lv_checkbox_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_checkbox_t>(&lv_checkbox_class, parent);
  lv_obj_clear_flag(obj, LV_OBJ_FLAG_SCROLLABLE);
  // CHECKABLE lets a click toggle the checked state, which the theme's marker_checked style
  // responds to.
  lv_obj_add_flag(obj, LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLL_ON_FOCUS);
  obj_created(obj);
  return obj;
}

// Unlike in lv_label_set_text, null does not keep the old text.
void lv_checkbox_set_text(lv_obj_t* obj, const char* text) {
  auto* checkbox = dynamic_cast<lv_checkbox_t*>(obj);
  if (!checkbox) return;
  checkbox->text = text ? text : "";
  lv_obj_invalidate(obj);
}

const char* lv_checkbox_get_text(const lv_obj_t* obj) {
  auto* checkbox = dynamic_cast<const lv_checkbox_t*>(obj);
  return checkbox ? checkbox->text.c_str() : "";
}

// ---------------------------------------------------------------------------

namespace {

// Keeps both values within the range and, in range mode, the start no higher than the value. The
// value is limited first, so the start is compared with its final position: in 0 to 100 with value
// 40, a start of 70 becomes 40. Needs min_value <= max_value, as std::clamp is undefined
// otherwise.
void bar_clamp(lv_bar_t* bar) {
  bar->cur_value = std::clamp(bar->cur_value, bar->min_value, bar->max_value);
  bar->start_value = std::clamp(bar->start_value, bar->min_value, bar->max_value);
  if (bar->mode == LV_BAR_MODE_RANGE) bar->start_value = std::min(bar->start_value, bar->cur_value);
}

}  // namespace

lv_obj_t* lv_bar_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_bar_t>(&lv_bar_class, parent);
  lv_obj_clear_flag(obj, LV_OBJ_FLAG_CHECKABLE | LV_OBJ_FLAG_SCROLLABLE);
  obj_created(obj);
  return obj;
}

// The value takes effect at once; anim is only recorded in last_anim. In range mode a value below
// the start pulls the start down with it: start 30 and value 20 give start 20, and raising the
// value later does not bring 30 back.
void lv_bar_set_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
  auto* bar = dynamic_cast<lv_bar_t*>(obj);
  if (!bar) return;
  bar->cur_value = value;
  bar->last_anim = anim;
  bar_clamp(bar);
  lv_obj_invalidate(obj);
}

void lv_bar_set_start_value(lv_obj_t* obj, int32_t value, lv_anim_enable_t anim) {
  auto* bar = dynamic_cast<lv_bar_t*>(obj);
  // Outside range mode the call has no effect, so the mode must be set first.
  if (!bar || bar->mode != LV_BAR_MODE_RANGE) return;
  bar->start_value = value;
  bar->last_anim = anim;
  bar_clamp(bar);
  lv_obj_invalidate(obj);
}

void lv_bar_set_range(lv_obj_t* obj, int32_t min, int32_t max) {
  auto* bar = dynamic_cast<lv_bar_t*>(obj);
  if (!bar) return;
  // Keeps the order that bar_clamp needs: (100, 0) is taken as 0 to 100.
  if (min > max) std::swap(min, max);
  bar->min_value = min;
  bar->max_value = max;
  // Narrowing the range changes the stored value for good: 80 becomes 50 under a maximum of 50 and
  // stays 50 when the range grows again.
  bar_clamp(bar);
  lv_obj_invalidate(obj);
}

void lv_bar_set_mode(lv_obj_t* obj, lv_bar_mode_t mode) {
  auto* bar = dynamic_cast<lv_bar_t*>(obj);
  if (!bar) return;
  bar->mode = mode;
  // Leaving range mode discards the start value, so it must be set again after a return to that
  // mode.
  if (mode != LV_BAR_MODE_RANGE) bar->start_value = bar->min_value;
  bar_clamp(bar);
  lv_obj_invalidate(obj);
}

// The bar getters return 0 for an object that is not a bar, which cannot be told from a real 0.
int32_t lv_bar_get_value(const lv_obj_t* obj) {
  auto* bar = dynamic_cast<const lv_bar_t*>(obj);
  return bar ? bar->cur_value : 0;
}

int32_t lv_bar_get_start_value(const lv_obj_t* obj) {
  auto* bar = dynamic_cast<const lv_bar_t*>(obj);
  return bar ? bar->start_value : 0;
}

int32_t lv_bar_get_min_value(const lv_obj_t* obj) {
  auto* bar = dynamic_cast<const lv_bar_t*>(obj);
  return bar ? bar->min_value : 0;
}

int32_t lv_bar_get_max_value(const lv_obj_t* obj) {
  auto* bar = dynamic_cast<const lv_bar_t*>(obj);
  return bar ? bar->max_value : 0;
}

lv_bar_mode_t lv_bar_get_mode(const lv_obj_t* obj) {
  auto* bar = dynamic_cast<const lv_bar_t*>(obj);
  return bar ? bar->mode : static_cast<lv_bar_mode_t>(LV_BAR_MODE_NORMAL);
}

// ---------------------------------------------------------------------------

lv_obj_t* lv_img_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_img_t>(&lv_img_class, parent);
  lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICKABLE);
  lv_obj_add_flag(obj, LV_OBJ_FLAG_ADV_HITTEST);
  obj_created(obj);
  return obj;
}

// Texts are told apart from descriptors by their first byte: a printable
// character starts a path, a byte of a multi-byte sequence a symbol, and a
// descriptor starts with its colour format, a small number.
lv_img_src_t lv_img_src_get_type(const void* src) {
  if (!src) return LV_IMG_SRC_UNKNOWN;
  // Reads a byte through src, so it must point at readable memory. A text of length zero starts
  // with its NUL and therefore counts as a descriptor.
  auto first = *static_cast<const unsigned char*>(src);
  if (first >= 0x20 && first <= 0x7F) return LV_IMG_SRC_FILE;
  if (first >= 0x80) return LV_IMG_SRC_SYMBOL;
  return LV_IMG_SRC_VARIABLE;
}

// Paths and symbols are copied into the image, so the caller may free them. A descriptor is kept
// by address only and must live as long as the image uses it.
void lv_img_set_src(lv_obj_t* obj, const void* src) {
  auto* img = dynamic_cast<lv_img_t*>(obj);
  if (!img) return;
  img->src_type = lv_img_src_get_type(src);
  if (img->src_type == LV_IMG_SRC_FILE || img->src_type == LV_IMG_SRC_SYMBOL) {
    std::string copy(static_cast<const char*>(src));  // src may be our own text
    img->src_text = std::move(copy);
    // Taken after the move, so that src points into the image's own string and not into the local
    // copy.
    img->src = img->src_text.c_str();
  } else {
    img->src = src;
    img->src_text.clear();
  }
  lv_obj_invalidate(obj);
}

const void* lv_img_get_src(const lv_obj_t* obj) {
  auto* img = dynamic_cast<const lv_img_t*>(obj);
  return img ? img->src : nullptr;
}

void lv_img_set_angle(lv_obj_t* obj, int16_t angle) {
  auto* img = dynamic_cast<lv_img_t*>(obj);
  if (!img) return;
  // Brings the angle, in tenths of a degree, into 0 to 3599. The remainder keeps the sign of the
  // angle, hence the correction: -900 becomes 2700, while 3700 becomes 100.
  int a = angle % 3600;
  if (a < 0) a += 3600;
  img->angle = static_cast<int16_t>(a);
  lv_obj_invalidate(obj);
}

uint16_t lv_img_get_angle(const lv_obj_t* obj) {
  auto* img = dynamic_cast<const lv_img_t*>(obj);
  return img ? img->angle : 0;
}

void lv_img_set_pivot(lv_obj_t* obj, lv_coord_t x, lv_coord_t y) {
  auto* img = dynamic_cast<lv_img_t*>(obj);
  if (!img) return;
  img->pivot_x = x;
  img->pivot_y = y;
  lv_obj_invalidate(obj);
}
