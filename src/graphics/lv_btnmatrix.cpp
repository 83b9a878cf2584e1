// Button matrix and keyboard of the retained-mode object layer.

#include <cstring>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

using namespace lv_private;

namespace {

// Declared ahead because the class table below needs its address.
void btnmatrix_event(const lv_obj_class_t* class_p, lv_event_t* e);

}  // namespace

const lv_obj_class_t lv_btnmatrix_class = {&lv_obj_class, "lv_btnmatrix", btnmatrix_event, true};
// Has no class handler of its own; the key actions come from the callback that lv_keyboard_create
// adds.
const lv_obj_class_t lv_keyboard_class = {&lv_btnmatrix_class, "lv_keyboard", nullptr, true};

namespace {

// Gives null for a null object or one of another type, which lets the functions below ignore such
// calls.
lv_btnmatrix_t* as_btnmatrix(lv_obj_t* obj) { return dynamic_cast<lv_btnmatrix_t*>(obj); }

// The range test comes first, as it guards the index into ctrl_bits; it also turns away
// LV_BTNMATRIX_BTN_NONE.
bool btn_usable(const lv_btnmatrix_t* m, uint16_t id) {
  return id < m->btn_cnt && !(m->ctrl_bits[id] & (LV_BTNMATRIX_CTRL_HIDDEN | LV_BTNMATRIX_CTRL_DISABLED));
}

void send_value_changed(lv_obj_t* obj, uint16_t id) {
  // The event parameter points at this local, so a handler may read it during the event but must
  // not keep the pointer.
  uint32_t b = id;
  lv_event_send(obj, LV_EVENT_VALUE_CHANGED, &b);
}

// A pressed button reports itself on the press, or on the release when it
// asks to trigger on the click; a checkable one toggles on the release.
void btnmatrix_event(const lv_obj_class_t* class_p, lv_event_t* e) {
  // A result other than LV_RES_OK means the object may be gone, so it must not be touched after
  // this.
  if (lv_obj_event_base(class_p, e) != LV_RES_OK) return;
  lv_obj_t* obj = lv_event_get_current_target(e);
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m) return;
  uint16_t id = m->btn_id_sel;
  switch (lv_event_get_code(e)) {
    case LV_EVENT_PRESSED:
      // A button with CLICK_TRIG stays silent here and reports on the release.
      if (btn_usable(m, id) && !(m->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CLICK_TRIG)) send_value_changed(obj, id);
      break;
    case LV_EVENT_RELEASED:
      if (!btn_usable(m, id)) break;
      // A checkable button without CLICK_TRIG has already reported on the press, so its listener
      // saw the state from before this toggle.
      if (m->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CHECKABLE) {
        if (m->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CHECKED) {
          // With one_check set, pressing the checked button again leaves it checked, so a press
          // cannot empty the group.
          if (!m->one_check) m->ctrl_bits[id] &= ~LV_BTNMATRIX_CTRL_CHECKED;
        } else {
          // Goes through the setter because that also unchecks the others when one_check is set.
          lv_btnmatrix_set_btn_ctrl(obj, id, LV_BTNMATRIX_CTRL_CHECKED);
        }
      }
      // Sent after the toggle, so the handler reads the new checked state.
      if (m->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CLICK_TRIG) send_value_changed(obj, id);
      break;
    default:
      break;
  }
}

// Key maps of the keyboard's modes; mode, edit and close keys trigger on the
// click so that a slip of the finger does not act.
constexpr lv_btnmatrix_ctrl_t W1 = 1, W2 = 2, W3 = 3, W4 = 4, W6 = 6;
constexpr lv_btnmatrix_ctrl_t FN = LV_BTNMATRIX_CTRL_NO_REPEAT | LV_BTNMATRIX_CTRL_CLICK_TRIG;

// A "\n" entry ends a row and takes no button id, and "" ends the map. Ids thus run on across
// rows: "1#" is 0, backspace is 11 and "ABC" is 12. The captions double as commands that
// lv_keyboard_def_event_cb compares by text, so a renamed command key would simply type its
// caption.
const char* map_lower[] = {"1#", "q", "w", "e", "r", "t", "y", "u", "i", "o", "p", LV_SYMBOL_BACKSPACE, "\n",
                           "ABC", "a", "s", "d", "f", "g", "h", "j", "k", "l", LV_SYMBOL_NEW_LINE, "\n",
                           "_", "-", "z", "x", "c", "v", "b", "n", "m", ".", ",", ":", "\n",
                           LV_SYMBOL_KEYBOARD, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
const char* map_upper[] = {"1#", "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", LV_SYMBOL_BACKSPACE, "\n",
                           "abc", "A", "S", "D", "F", "G", "H", "J", "K", "L", LV_SYMBOL_NEW_LINE, "\n",
                           "_", "-", "Z", "X", "C", "V", "B", "N", "M", ".", ",", ":", "\n",
                           LV_SYMBOL_KEYBOARD, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
// One entry per button, without any for "\n": 12 + 11 + 12 + 5 = 40. The lower and upper maps
// share it, so both must keep the same number and order of keys.
const lv_btnmatrix_ctrl_t ctrl_text[] = {
    FN | W4, W4, W4, W4, W4, W4, W4, W4, W4, W4, W4, FN | W6,
    FN | W4, W4, W4, W4, W4, W4, W4, W4, W4, W4, FN | W6,
    W1, W1, W1, W1, W1, W1, W1, W1, W1, W1, W1, W1,
    FN | W2, FN | W2, W6, FN | W2, FN | W2};

// Has 11 + 12 + 12 + 5 = 40 buttons, matched by ctrl_special. Its "abc" key leads to the
// lower-case map, from which the upper-case one can be reached.
const char* map_special[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "0", LV_SYMBOL_BACKSPACE, "\n",
                             "abc", "+", "&", "/", "*", "=", "%", "!", "?", "#", "<", ">", "\n",
                             "\\", "@", "$", "(", ")", "{", "}", "[", "]", ";", "\"", "'", "\n",
                             LV_SYMBOL_KEYBOARD, LV_SYMBOL_LEFT, " ", LV_SYMBOL_RIGHT, LV_SYMBOL_OK, ""};
const lv_btnmatrix_ctrl_t ctrl_special[] = {
    W1, W1, W1, W1, W1, W1, W1, W1, W1, W1, FN | W2,
    FN | W2, W1, W1, W1, W1, W1, W1, W1, W1, W1, W1, W1,
    W1, W1, W1, W1, W1, W1, W1, W1, W1, W1, W1, W1,
    FN | W2, FN | W2, W6, FN | W2, FN | W2};

// Has 4 + 4 + 4 + 5 = 17 buttons, matched by ctrl_number. There is no mode key here, so leaving
// this mode takes a call to lv_keyboard_set_mode.
const char* map_number[] = {"1", "2", "3", LV_SYMBOL_KEYBOARD, "\n",
                            "4", "5", "6", LV_SYMBOL_OK, "\n",
                            "7", "8", "9", LV_SYMBOL_BACKSPACE, "\n",
                            "+/-", "0", ".", LV_SYMBOL_LEFT, LV_SYMBOL_RIGHT, ""};
const lv_btnmatrix_ctrl_t ctrl_number[] = {
    W1, W1, W1, FN | W2,
    W1, W1, W1, FN | W2,
    W1, W1, W1, FN | W2,
    W1, W1, W1, FN | W1, FN | W1};

bool is(const char* text, const char* key) { return std::strcmp(text, key) == 0; }

// "+/-": adds a leading minus, or takes it away; the cursor stays on its character.
void toggle_sign(lv_obj_t* ta) {
  std::string text = lv_textarea_get_text(ta);
  // Read before the text is replaced, since the new position is worked out from the old one.
  uint32_t cursor = lv_textarea_get_cursor_pos(ta);
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    bool minus = text[0] == '-';
    text.erase(0, 1);
    if (!minus) text.insert(0, "-");
    lv_textarea_set_text(ta, text.c_str());
    // Dropping a minus shifts the text left: "-12" with the cursor at 2 becomes "12" with it at 1.
    // Turning "+12" into "-12" keeps the length, so the cursor stays at 2.
    lv_textarea_set_cursor_pos(ta, minus ? static_cast<int32_t>(cursor) - 1 : static_cast<int32_t>(cursor));
  } else {
    text.insert(0, "-");
    lv_textarea_set_text(ta, text.c_str());
    // "12" with the cursor at 1 becomes "-12" with it at 2.
    lv_textarea_set_cursor_pos(ta, static_cast<int32_t>(cursor) + 1);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Button matrix

namespace {

// Shared start map of new matrices: no buttons, one row. It has static lifetime because map_p
// keeps pointing at it.
const char* empty_map[] = {""};

}  // namespace

lv_obj_t* lv_btnmatrix_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_btnmatrix_t>(&lv_btnmatrix_class, parent);
  // Gives map_p a terminated map, so that looking up a caption has something to walk.
  lv_btnmatrix_set_map(obj, empty_map);
  obj_created(obj);
  return obj;
}

// Keeps the pointer and does not copy, so the array and its strings must outlive their use by the
// object. {"A", "B", "\n", "C", ""} counts as three buttons in two rows.
void lv_btnmatrix_set_map(lv_obj_t* obj, const char* map[]) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m || !map) return;
  uint16_t buttons = 0, rows = 1;
  for (size_t i = 0; map[i][0] != '\0'; ++i) {
    if (is(map[i], "\n")) ++rows;
    else ++buttons;
  }
  m->map_p = map;
  m->btn_cnt = buttons;
  m->row_cnt = rows;
  // Flags of the old map are dropped, so a control map has to be set after the button map.
  m->ctrl_bits.assign(buttons, 0);
  // A selection still in range is kept by number, even if that number now belongs to another key.
  if (m->btn_id_sel >= buttons) m->btn_id_sel = LV_BTNMATRIX_BTN_NONE;
  lv_obj_invalidate(obj);
}

const char** lv_btnmatrix_get_map(const lv_obj_t* obj) {
  auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj);
  return m ? m->map_p : nullptr;
}

// Reads btn_cnt entries and cannot check the array's length, so it must hold at least one per
// button. Old flags are replaced, not merged.
void lv_btnmatrix_set_ctrl_map(lv_obj_t* obj, const lv_btnmatrix_ctrl_t ctrl_map[]) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m || !ctrl_map) return;
  for (uint16_t i = 0; i < m->btn_cnt; ++i) m->ctrl_bits[i] = ctrl_map[i];
  lv_obj_invalidate(obj);
}

// Adds flags to those already set. With one_check on, checking a button first unchecks the whole
// matrix and then sets this one.
void lv_btnmatrix_set_btn_ctrl(lv_obj_t* obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m || btn_id >= m->btn_cnt) return;
  if (m->one_check && (ctrl & LV_BTNMATRIX_CTRL_CHECKED))
    for (auto& bits : m->ctrl_bits) bits &= ~LV_BTNMATRIX_CTRL_CHECKED;
  m->ctrl_bits[btn_id] |= ctrl;
  lv_obj_invalidate(obj);
}

void lv_btnmatrix_clear_btn_ctrl(lv_obj_t* obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m || btn_id >= m->btn_cnt) return;
  m->ctrl_bits[btn_id] &= ~ctrl;
  lv_obj_invalidate(obj);
}

void lv_btnmatrix_set_btn_ctrl_all(lv_obj_t* obj, lv_btnmatrix_ctrl_t ctrl) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m) return;
  // Uses the single-button setter, so one_check still holds: checking three buttons this way
  // leaves just the last, id 2, checked.
  for (uint16_t i = 0; i < m->btn_cnt; ++i) lv_btnmatrix_set_btn_ctrl(obj, i, ctrl);
}

void lv_btnmatrix_clear_btn_ctrl_all(lv_obj_t* obj, lv_btnmatrix_ctrl_t ctrl) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m) return;
  for (uint16_t i = 0; i < m->btn_cnt; ++i) lv_btnmatrix_clear_btn_ctrl(obj, i, ctrl);
}

// True only if every flag in ctrl is set. Asking for HIDDEN and DISABLED together would miss a
// button with one of them, so the keyboard callback asks twice.
bool lv_btnmatrix_has_btn_ctrl(const lv_obj_t* obj, uint16_t btn_id, lv_btnmatrix_ctrl_t ctrl) {
  auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj);
  return m && btn_id < m->btn_cnt && (m->ctrl_bits[btn_id] & ctrl) == ctrl;
}

void lv_btnmatrix_set_one_checked(lv_obj_t* obj, bool en) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (!m) return;
  m->one_check = en;
  if (!en) return;
  // Keep only the first checked button.
  bool seen = false;
  for (auto& bits : m->ctrl_bits) {
    if (!(bits & LV_BTNMATRIX_CTRL_CHECKED)) continue;
    // With buttons 1 and 3 checked, 1 passes while seen is still false and 3 is cleared.
    if (seen) bits &= ~LV_BTNMATRIX_CTRL_CHECKED;
    seen = true;
  }
}

bool lv_btnmatrix_get_one_checked(const lv_obj_t* obj) {
  auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj);
  return m && m->one_check;
}

// An id out of range clears the selection. No event is sent, so choosing a button this way does
// not act as a press.
void lv_btnmatrix_set_selected_btn(lv_obj_t* obj, uint16_t btn_id) {
  lv_btnmatrix_t* m = as_btnmatrix(obj);
  if (m) m->btn_id_sel = btn_id < m->btn_cnt ? btn_id : LV_BTNMATRIX_BTN_NONE;
}

uint16_t lv_btnmatrix_get_selected_btn(const lv_obj_t* obj) {
  auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj);
  return m ? m->btn_id_sel : LV_BTNMATRIX_BTN_NONE;
}

// Walks the map and skips the row breaks, as ids do not count them: in {"A", "\n", "B", ""} id 1
// is "B". The result points into the map and is not a copy.
const char* lv_btnmatrix_get_btn_text(const lv_obj_t* obj, uint16_t btn_id) {
  auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj);
  if (!m || btn_id >= m->btn_cnt) return nullptr;
  uint16_t id = 0;
  for (size_t i = 0; m->map_p[i][0] != '\0'; ++i) {
    if (is(m->map_p[i], "\n")) continue;
    if (id++ == btn_id) return m->map_p[i];
  }
  return nullptr;
}

uint16_t lv_btnmatrix_get_btn_count(const lv_obj_t* obj) {
  auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj);
  return m ? m->btn_cnt : 0;
}

// ---------------------------------------------------------------------------
// Keyboard

lv_obj_t* lv_keyboard_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_keyboard_t>(&lv_keyboard_class, parent);
  // Pressing a key must leave the focus on the text area being typed into.
  lv_obj_clear_flag(obj, LV_OBJ_FLAG_CLICK_FOCUSABLE);
  lv_obj_set_size(obj, LV_PCT(100), LV_PCT(50));
  lv_obj_align(obj, LV_ALIGN_BOTTOM_MID, 0, 0);
  // The matrix handler sends VALUE_CHANGED for a key, and this callback turns it into an action.
  lv_obj_add_event_cb(obj, lv_keyboard_def_event_cb, LV_EVENT_VALUE_CHANGED, nullptr);
  lv_keyboard_set_mode(obj, LV_KEYBOARD_MODE_TEXT_LOWER);
  obj_created(obj);
  return obj;
}

// Anything but a text area, null included, unlinks the current one.
void lv_keyboard_set_textarea(lv_obj_t* kb, lv_obj_t* ta) {
  auto* keyboard = dynamic_cast<lv_keyboard_t*>(kb);
  if (!keyboard) return;
  keyboard->ta = (ta && lv_obj_has_class(ta, &lv_textarea_class)) ? ta : nullptr;
}

lv_obj_t* lv_keyboard_get_textarea(const lv_obj_t* kb) {
  auto* keyboard = dynamic_cast<const lv_keyboard_t*>(kb);
  // The text area can be deleted while still linked, so the stored pointer is checked on each call
  // before it is handed out.
  return keyboard && lv_obj_is_valid(keyboard->ta) ? keyboard->ta : nullptr;
}

// The button map goes first in each case: setting it clears the flags and fixes the count by which
// the control map is copied. An unlisted mode is stored as given but gets the lower-case keys.
void lv_keyboard_set_mode(lv_obj_t* kb, lv_keyboard_mode_t mode) {
  auto* keyboard = dynamic_cast<lv_keyboard_t*>(kb);
  if (!keyboard) return;
  keyboard->mode = mode;
  switch (mode) {
    case LV_KEYBOARD_MODE_TEXT_UPPER:
      lv_btnmatrix_set_map(kb, map_upper);
      lv_btnmatrix_set_ctrl_map(kb, ctrl_text);
      break;
    case LV_KEYBOARD_MODE_SPECIAL:
      lv_btnmatrix_set_map(kb, map_special);
      lv_btnmatrix_set_ctrl_map(kb, ctrl_special);
      break;
    case LV_KEYBOARD_MODE_NUMBER:
      lv_btnmatrix_set_map(kb, map_number);
      lv_btnmatrix_set_ctrl_map(kb, ctrl_number);
      break;
    default:
      lv_btnmatrix_set_map(kb, map_lower);
      lv_btnmatrix_set_ctrl_map(kb, ctrl_text);
      break;
  }
}

lv_keyboard_mode_t lv_keyboard_get_mode(const lv_obj_t* kb) {
  auto* keyboard = dynamic_cast<const lv_keyboard_t*>(kb);
  return keyboard ? keyboard->mode : static_cast<lv_keyboard_mode_t>(LV_KEYBOARD_MODE_TEXT_LOWER);
}

// Acts on the selected button's caption. Mode, close and OK keys work without a text area; the
// rest need one.
void lv_keyboard_def_event_cb(lv_event_t* e) {
  lv_obj_t* kb = lv_event_get_current_target(e);
  uint16_t id = lv_btnmatrix_get_selected_btn(kb);
  if (id == LV_BTNMATRIX_BTN_NONE) return;
  if (lv_btnmatrix_has_btn_ctrl(kb, id, LV_BTNMATRIX_CTRL_HIDDEN) ||
      lv_btnmatrix_has_btn_ctrl(kb, id, LV_BTNMATRIX_CTRL_DISABLED))
    return;
  const char* text = lv_btnmatrix_get_btn_text(kb, id);
  if (!text) return;

  if (is(text, "abc")) return lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_TEXT_LOWER);
  if (is(text, "ABC")) return lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_TEXT_UPPER);
  if (is(text, "1#")) return lv_keyboard_set_mode(kb, LV_KEYBOARD_MODE_SPECIAL);

  lv_obj_t* ta = lv_keyboard_get_textarea(kb);
  if (is(text, LV_SYMBOL_CLOSE) || is(text, LV_SYMBOL_KEYBOARD)) {
    // Stop if the keyboard's own handler did not leave it in place.
    if (lv_event_send(kb, LV_EVENT_CANCEL, nullptr) != LV_RES_OK) return;
    // That handler may have deleted the text area, so it is checked again.
    if (lv_obj_is_valid(ta)) lv_event_send(ta, LV_EVENT_CANCEL, nullptr);
    return;
  }
  if (is(text, LV_SYMBOL_OK)) {
    if (lv_event_send(kb, LV_EVENT_READY, nullptr) != LV_RES_OK) return;
    if (lv_obj_is_valid(ta)) lv_event_send(ta, LV_EVENT_READY, nullptr);
    return;
  }

  // Without a linked text area the editing keys do nothing.
  if (!lv_obj_is_valid(ta)) return;
  if (is(text, "Enter") || is(text, LV_SYMBOL_NEW_LINE)) {
    lv_textarea_add_char(ta, '\n');
    // On a one-line text area the enter key also signals that input is finished.
    if (lv_textarea_get_one_line(ta)) lv_event_send(ta, LV_EVENT_READY, nullptr);
  } else if (is(text, LV_SYMBOL_LEFT)) {
    lv_textarea_cursor_left(ta);
  } else if (is(text, LV_SYMBOL_RIGHT)) {
    lv_textarea_cursor_right(ta);
  } else if (is(text, LV_SYMBOL_BACKSPACE)) {
    lv_textarea_del_char(ta);
  } else if (is(text, "+/-")) {
    toggle_sign(ta);
  } else {
    // Any other caption is typed in full, so a new command key needs its own branch above.
    lv_textarea_add_text(ta, text);
  }
}
