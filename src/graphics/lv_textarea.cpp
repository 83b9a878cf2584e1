// Text area of the retained-mode object layer.

#include <algorithm>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

using namespace lv_private;

namespace {

// Declared ahead because the class descriptor takes its address, while its body needs as yet
// undefined functions of this layer.
void textarea_event(const lv_obj_class_t* class_p, lv_event_t* e);

}  // namespace

const lv_obj_class_t lv_textarea_class = {&lv_obj_class, "lv_textarea", textarea_event, true};

namespace {

lv_textarea_t* as_textarea(lv_obj_t* obj) { return dynamic_cast<lv_textarea_t*>(obj); }

// Whether one more character may go in: line breaks stay out of a one-line
// area, control characters other than line break and tab are never text, and
// the accepted list and the maximum length apply when set.
bool accepts(const lv_textarea_t* ta, uint32_t c) {
  if (ta->one_line && (c == '\n' || c == '\r')) return false;
  // This also keeps '\r' out of areas with several lines.
  if (c < 0x20 && c != '\n' && c != '\t') return false;
  if (c == 0x7F) return false;
  // Counts characters, not bytes: "é" takes one place although it is stored in two.
  if (ta->max_length && utf8_length(ta->text) >= ta->max_length) return false;
  // The list is itself UTF-8 and is walked character by character. Once it is set, a line break
  // has to be in it too.
  if (!ta->accepted_chars.empty()) {
    size_t offset = 0;
    while (offset < ta->accepted_chars.size())
      if (utf8_next(ta->accepted_chars.c_str(), offset) == c) return true;
    return false;
  }
  return true;
}

// Inserts what may go in at the cursor; true when the text changed.
bool insert(lv_textarea_t* ta, const char* text) {
  // Characters are gathered first and put in with one insertion, so ta->text keeps its old length
  // during the loop and count covers the rest. A refused character is skipped and does not end the
  // loop: with digits accepted, "1a2" adds "12". With a maximum of 5 and "abc" present, "wxyz"
  // adds "wx".
  std::string added;
  uint32_t count = 0;
  size_t offset = 0;
  size_t length = std::char_traits<char>::length(text);
  while (offset < length) {
    uint32_t c = utf8_next(text, offset);
    if (!accepts(ta, c)) continue;
    // The maximum length counts what this call already added.
    if (ta->max_length && utf8_length(ta->text) + count >= ta->max_length) break;
    // Encoding afresh also makes a stray byte well formed: 0xFF goes in as C3 BF.
    added += utf8_encode(c);
    ++count;
  }
  if (added.empty()) return false;
  // The cursor counts characters while std::string counts bytes, hence the conversion. After "é",
  // cursor 1 is byte 2.
  ta->text.insert(utf8_offset(ta->text, ta->cursor_pos), added);
  ta->cursor_pos += count;
  return true;
}

void textarea_event(const lv_obj_class_t* class_p, lv_event_t* e) {
  // The base class handles the event first; any other result ends the handling here, before the
  // target is used.
  if (lv_obj_event_base(class_p, e) != LV_RES_OK) return;
  if (lv_event_get_code(e) != LV_EVENT_KEY) return;
  lv_obj_t* obj = lv_event_get_current_target(e);
  uint32_t key = lv_event_get_key(e);
  switch (key) {
    case LV_KEY_RIGHT:
      lv_textarea_cursor_right(obj);
      break;
    case LV_KEY_LEFT:
      lv_textarea_cursor_left(obj);
      break;
    // Listed so that these keys do not reach the default branch, which would try to insert their
    // codes as text.
    case LV_KEY_UP:
    case LV_KEY_DOWN:
    case LV_KEY_ESC:
    case LV_KEY_NEXT:
    case LV_KEY_PREV:
      break;
    case LV_KEY_BACKSPACE:
      lv_textarea_del_char(obj);
      break;
    case LV_KEY_DEL:
      lv_textarea_del_char_forward(obj);
      break;
    case LV_KEY_HOME:
      lv_textarea_set_cursor_pos(obj, 0);
      break;
    case LV_KEY_END:
      lv_textarea_set_cursor_pos(obj, LV_TEXTAREA_CURSOR_LAST);
      break;
    default:
      // Enter reports READY in a one-line area and inserts nothing. In other areas it goes the way
      // of an ordinary character.
      if (key == LV_KEY_ENTER && lv_textarea_get_one_line(obj)) lv_event_send(obj, LV_EVENT_READY, nullptr);
      else lv_textarea_add_char(obj, key);
      break;
  }
}

}  // namespace

lv_obj_t* lv_textarea_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_textarea_t>(&lv_textarea_class, parent);
  obj_created(obj);
  return obj;
}

// Null leaves the old text. Without a list or a maximum the text is taken whole; otherwise it
// passes through insert, starting from an empty area. The cursor ends behind the text, and
// VALUE_CHANGED is sent even if the text is the same as before.
void lv_textarea_set_text(lv_obj_t* obj, const char* text) {
  lv_textarea_t* ta = as_textarea(obj);
  if (!ta || !text) return;
  if (ta->accepted_chars.empty() && ta->max_length == 0) {
    ta->text = text;
    ta->cursor_pos = utf8_length(ta->text);
  } else {
    ta->text.clear();
    ta->cursor_pos = 0;
    insert(ta, text);
  }
  lv_obj_invalidate(obj);
  lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

// The pointer leads into the area's own string and holds only until the text next changes.
const char* lv_textarea_get_text(const lv_obj_t* obj) {
  auto* ta = dynamic_cast<const lv_textarea_t*>(obj);
  return ta ? ta->text.c_str() : "";
}

// A code above 0x10FFFF encodes to nothing and code 0 to a lone terminator; lv_textarea_add_text
// ignores both.
void lv_textarea_add_char(lv_obj_t* obj, uint32_t c) {
  lv_textarea_add_text(obj, utf8_encode(c).c_str());
}

void lv_textarea_add_text(lv_obj_t* obj, const char* text) {
  lv_textarea_t* ta = as_textarea(obj);
  if (!ta || !text || !*text) return;
  // Listeners see the unfiltered text before anything changes and can stop it by making the send
  // return something other than LV_RES_OK. The cast only suits the parameter type: the text may be
  // a literal and must not be written to.
  if (lv_event_send(obj, LV_EVENT_INSERT, const_cast<char*>(text)) != LV_RES_OK) return;
  if (!insert(ta, text)) return;
  lv_obj_invalidate(obj);
  lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

// Removes the whole character before the cursor. In "aé" with cursor 2 the offsets are 1 and 3, so
// both bytes of "é" go.
void lv_textarea_del_char(lv_obj_t* obj) {
  lv_textarea_t* ta = as_textarea(obj);
  if (!ta || ta->cursor_pos == 0) return;
  size_t from = utf8_offset(ta->text, ta->cursor_pos - 1);
  size_t to = utf8_offset(ta->text, ta->cursor_pos);
  ta->text.erase(from, to - from);
  --ta->cursor_pos;
  lv_obj_invalidate(obj);
  lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
}

// Steps over the next character and deletes it backwards, which leaves the cursor where it was:
// "abc" at 1 goes to 2, loses "b" and returns to 1.
void lv_textarea_del_char_forward(lv_obj_t* obj) {
  lv_textarea_t* ta = as_textarea(obj);
  if (!ta || ta->cursor_pos >= utf8_length(ta->text)) return;
  lv_textarea_set_cursor_pos(obj, ta->cursor_pos + 1);
  lv_textarea_del_char(obj);
}

void lv_textarea_set_cursor_pos(lv_obj_t* obj, int32_t pos) {
  lv_textarea_t* ta = as_textarea(obj);
  if (!ta) return;
  int32_t length = static_cast<int32_t>(utf8_length(ta->text));
  // Negative positions count from the end, with -1 behind the last character. For length 5, -1
  // gives 5, -2 gives 4 and -9 stops at 0.
  if (pos < 0) pos = std::max(0, length + pos + 1);
  ta->cursor_pos = static_cast<uint32_t>(std::min(pos, length));
  lv_obj_invalidate(obj);
}

uint32_t lv_textarea_get_cursor_pos(const lv_obj_t* obj) {
  auto* ta = dynamic_cast<const lv_textarea_t*>(obj);
  return ta ? ta->cursor_pos : 0;
}

// Needs no check at the end of the text, since lv_textarea_set_cursor_pos limits the position to
// the length.
void lv_textarea_cursor_right(lv_obj_t* obj) {
  lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(lv_textarea_get_cursor_pos(obj)) + 1);
}

void lv_textarea_cursor_left(lv_obj_t* obj) {
  uint32_t pos = lv_textarea_get_cursor_pos(obj);
  // Without this test, position 0 would pass on -1, which means the end of the text.
  if (pos > 0) lv_textarea_set_cursor_pos(obj, static_cast<int32_t>(pos) - 1);
}

void lv_textarea_set_one_line(lv_obj_t* obj, bool en) {
  if (lv_textarea_t* ta = as_textarea(obj)) ta->one_line = en;
}

bool lv_textarea_get_one_line(const lv_obj_t* obj) {
  auto* ta = dynamic_cast<const lv_textarea_t*>(obj);
  return ta && ta->one_line;
}

void lv_textarea_set_placeholder_text(lv_obj_t* obj, const char* text) {
  if (lv_textarea_t* ta = as_textarea(obj)) ta->placeholder = text ? text : "";
}

const char* lv_textarea_get_placeholder_text(const lv_obj_t* obj) {
  auto* ta = dynamic_cast<const lv_textarea_t*>(obj);
  return ta ? ta->placeholder.c_str() : "";
}

// Applies to what is inserted from now on; text already in the area is not filtered again.
void lv_textarea_set_accepted_chars(lv_obj_t* obj, const char* list) {
  if (lv_textarea_t* ta = as_textarea(obj)) ta->accepted_chars = list ? list : "";
}

// 0 means no limit. A text that is already longer is not cut, but takes no more characters.
void lv_textarea_set_max_length(lv_obj_t* obj, uint32_t num) {
  if (lv_textarea_t* ta = as_textarea(obj)) ta->max_length = num;
}

// Only records the mode: lv_textarea_get_text still returns the real text.
void lv_textarea_set_password_mode(lv_obj_t* obj, bool en) {
  if (lv_textarea_t* ta = as_textarea(obj)) ta->password_mode = en;
}
