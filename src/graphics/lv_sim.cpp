// Simulated pointer and keypad of the retained-mode object layer.

#include <cstring>

#include "graphics/lv_sim.h"
#include "graphics/lv_private.h"

using lv_private::state;

namespace lv_private {

// Called by obj_del_core before an object is freed, so neither the focus logic nor a later release
// acts on a dead pointer.
void indev_forget(lv_obj_t* obj) {
  if (state().last_pressed == obj) state().last_pressed = nullptr;
  for (auto& indev : state().indevs)
    if (indev->act_obj == obj) indev->act_obj = nullptr;
}

}  // namespace lv_private

// A null device means every device and a null object means whatever is held. Once act_obj is
// cleared, the coming release finds no target and sends no click. The last pressed object is
// shared by all devices, so it is cleared whichever device is named.
void lv_indev_reset(lv_indev_t* indev, lv_obj_t* obj) {
  auto& s = state();
  if (!obj || s.last_pressed == obj) s.last_pressed = nullptr;
  for (auto& device : s.indevs)
    if ((!indev || device.get() == indev) && (!obj || device->act_obj == obj)) device->act_obj = nullptr;
}

namespace {

// The focus follows a press: within a group through the group, outside any
// group from the last pressed object to this one.
void click_focus(lv_obj_t* obj) {
  auto& s = state();
  lv_obj_t* last = lv_obj_is_valid(s.last_pressed) ? s.last_pressed : nullptr;
  lv_group_t* group_now = lv_obj_get_group(obj);
  lv_group_t* group_last = lv_obj_get_group(last);
  // True within one group and also when neither object has a group. In the second case pressing
  // the same object again sends no focus events.
  if (group_now == group_last) {
    if (group_now) {
      lv_group_focus_obj(obj);
    } else if (last != obj) {
      if (last && lv_event_send(last, LV_EVENT_DEFOCUSED, nullptr) != LV_RES_OK && !lv_obj_is_valid(obj)) return;
      if (lv_obj_is_valid(obj)) lv_event_send(obj, LV_EVENT_FOCUSED, nullptr);
    }
    return;
  }
  // An object that is still the focused one of its own group keeps its focus when the press lands
  // outside that group.
  if (last && (!group_last || lv_group_get_focused(group_last) != last))
    lv_event_send(last, LV_EVENT_DEFOCUSED, nullptr);
  // The handler of LV_EVENT_DEFOCUSED may have deleted the object about to be focused.
  if (!lv_obj_is_valid(obj)) return;
  if (group_now) lv_group_focus_obj(obj);
  else lv_event_send(obj, LV_EVENT_FOCUSED, nullptr);
}

// The press on the object that takes it, and the focus that follows it.
bool press(lv_obj_t* obj) {
  if (lv_event_send(obj, LV_EVENT_PRESSED, nullptr) != LV_RES_OK) return false;
  if (lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICK_FOCUSABLE)) {
    click_focus(obj);
    if (!lv_obj_is_valid(obj)) return false;
  }
  // Stored after click_focus, which still needs the previous value to know where the focus comes
  // from.
  state().last_pressed = obj;
  return true;
}

// Stops at the first event that does not return LV_RES_OK, so the object is not used again after a
// handler ends the sequence.
bool release(lv_obj_t* obj) {
  for (lv_event_code_t code : {LV_EVENT_RELEASED, LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED})
    if (lv_event_send(obj, code, nullptr) != LV_RES_OK) return false;
  return true;
}

// Press, focus, release and click on the object that takes the press.
bool press_and_release(lv_obj_t* obj) { return press(obj) && release(obj); }

// The topmost shown object under the point, children before their parent.
lv_obj_t* object_at(lv_obj_t* obj, lv_point_t p) {
  if (!obj->laid_out || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return nullptr;
  const lv_area_t& a = obj->coords;
  // Both edges belong to the area: x1 = 10 and x2 = 19 cover ten pixels. A child that sticks out
  // of its parent cannot be hit there, because the parent is tested first.
  if (p.x < a.x1 || p.x > a.x2 || p.y < a.y1 || p.y > a.y2) return nullptr;
  // Later children lie on top of earlier ones, so the search runs backwards.
  for (auto it = obj->children.rbegin(); it != obj->children.rend(); ++it)
    if (lv_obj_t* found = object_at(*it, p)) return found;
  return obj;
}

}  // namespace

namespace lv_private {

// A press picks the object under the point (or its nearest clickable
// ancestor, as a touch on a label lands on its button) and keeps acting on
// it until the release, which clicks it.
void indev_pointer_proc(lv_indev_t* indev) {
  const bool pressed = indev->data.state == LV_INDEV_STATE_PRESSED;
  const bool was = indev->pressed;
  // Stored before any early return, so one press is handled once however often the device reports
  // it held down.
  indev->pressed = pressed;
  if (pressed && !was) {
    lv_obj_t* scr = lv_scr_act();
    if (!scr) return;
    // The hit test reads coords, which may be out of date until pending layout changes are
    // applied.
    lv_obj_update_layout(scr);
    lv_obj_t* target = object_at(scr, indev->data.point);
    while (target && !lv_obj_has_flag(target, LV_OBJ_FLAG_CLICKABLE)) target = target->parent;
    // A press that ends up at the screen itself is dropped, even though screens are clickable by
    // default.
    if (!target || target == scr || lv_obj_has_state(target, LV_STATE_DISABLED)) return;
    if (auto* m = dynamic_cast<lv_btnmatrix_t*>(target)) {
      // The button is chosen before LV_EVENT_PRESSED goes out, so handlers can already read which
      // one was hit.
      m->btn_id_sel = btnmatrix_btn_at(target, indev->data.point);
      if (m->btn_id_sel != LV_BTNMATRIX_BTN_NONE) lv_obj_invalidate(target);
    }
    // Set before the press so that indev_forget can clear it if a handler deletes the target.
    indev->act_obj = target;
    if (!press(target)) indev->act_obj = nullptr;
  } else if (!pressed && was) {
    lv_obj_t* target = indev->act_obj;
    indev->act_obj = nullptr;
    if (lv_obj_is_valid(target)) release(target);
  }
}

}  // namespace lv_private

// Clicks without a point or a layout pass, so position and covering objects play no part. Returns
// the object that took the click, which may be an ancestor; its handlers may have deleted it, so
// check it with lv_obj_is_valid before use.
lv_obj_t* lv_sim_click(lv_obj_t* obj) {
  if (!lv_obj_is_valid(obj) || !lv_private::visible(obj)) return nullptr;
  lv_obj_t* target = obj;
  while (target && !lv_obj_has_flag(target, LV_OBJ_FLAG_CLICKABLE)) target = target->parent;
  if (!target || lv_obj_has_state(target, LV_STATE_DISABLED)) return nullptr;
  press_and_release(target);
  return target;
}

bool lv_sim_click_btn(lv_obj_t* btnm, uint16_t btn_id) {
  auto* m = dynamic_cast<lv_btnmatrix_t*>(btnm);
  if (!m || !lv_obj_is_valid(btnm) || !lv_private::visible(btnm) || !lv_obj_has_flag(btnm, LV_OBJ_FLAG_CLICKABLE) ||
      lv_obj_has_state(btnm, LV_STATE_DISABLED))
    return false;
  if (btn_id >= m->btn_cnt ||
      lv_btnmatrix_has_btn_ctrl(btnm, btn_id, LV_BTNMATRIX_CTRL_HIDDEN) ||
      lv_btnmatrix_has_btn_ctrl(btnm, btn_id, LV_BTNMATRIX_CTRL_DISABLED))
    return false;
  m->btn_id_sel = btn_id;
  press_and_release(btnm);
  return true;
}

// Returns the first match, so with equal labels the lowest id wins. The text must not be null, as
// strcmp reads it.
uint16_t lv_sim_find_btn(const lv_obj_t* btnm, const char* text) {
  uint16_t count = lv_btnmatrix_get_btn_count(btnm);
  for (uint16_t id = 0; id < count; ++id)
    if (std::strcmp(lv_btnmatrix_get_btn_text(btnm, id), text) == 0) return id;
  return LV_BTNMATRIX_BTN_NONE;
}

bool lv_sim_click_btn_text(lv_obj_t* btnm, const char* text) {
  uint16_t id = lv_sim_find_btn(btnm, text);
  return id != LV_BTNMATRIX_BTN_NONE && lv_sim_click_btn(btnm, id);
}

// Returns false only when there is no default group or nothing in it has the focus. Next and
// previous move the focus and are not sent to the object as keys.
bool lv_sim_key(uint32_t key) {
  lv_group_t* group = lv_group_get_default();
  if (!group) return false;
  if (key == LV_KEY_NEXT) {
    lv_group_focus_next(group);
    return true;
  }
  if (key == LV_KEY_PREV) {
    lv_group_focus_prev(group);
    return true;
  }
  lv_obj_t* focused = lv_group_get_focused(group);
  if (!focused) return false;
  // The key was delivered even if its handler ended the sequence, hence true, but the focused
  // object is not touched any further.
  if (lv_group_send_data(group, key) != LV_RES_OK) return true;
  if (key == LV_KEY_ENTER) {
    for (lv_event_code_t code : {LV_EVENT_PRESSED, LV_EVENT_RELEASED, LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED})
      if (lv_event_send(focused, code, nullptr) != LV_RES_OK) break;
  } else if (key == LV_KEY_ESC) {
    lv_event_send(focused, LV_EVENT_CANCEL, nullptr);
  }
  return true;
}

// Sends one key per UTF-8 character, with utf8_next moving the offset on. Stops with false once a
// key finds no focus; characters sent before that stay sent. An empty text gives true.
bool lv_sim_type(const char* text) {
  if (!text) return false;
  size_t offset = 0, length = std::strlen(text);
  while (offset < length)
    if (!lv_sim_key(lv_private::utf8_next(text, offset))) return false;
  return true;
}

// The group's focus comes first. Objects outside any group are found through the last press,
// provided they still have the focused state.
lv_obj_t* lv_sim_focused() {
  if (lv_obj_t* focused = lv_group_get_focused(lv_group_get_default())) return focused;
  lv_obj_t* last = state().last_pressed;
  return lv_obj_is_valid(last) && lv_obj_has_state(last, LV_STATE_FOCUSED) ? last : nullptr;
}
