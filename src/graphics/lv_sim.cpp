// Simulated pointer and keypad of the retained-mode object layer.

#include <cstring>

#include "graphics/lv_sim.h"
#include "graphics/lv_private.h"

using lv_private::state;

namespace lv_private {

void indev_forget(lv_obj_t* obj) {
  if (state().last_pressed == obj) state().last_pressed = nullptr;
}

}  // namespace lv_private

void lv_indev_reset(lv_indev_t*, lv_obj_t* obj) {
  auto& s = state();
  if (!obj || s.last_pressed == obj) s.last_pressed = nullptr;
}

namespace {

// The focus follows a press: within a group through the group, outside any
// group from the last pressed object to this one.
void click_focus(lv_obj_t* obj) {
  auto& s = state();
  lv_obj_t* last = lv_obj_is_valid(s.last_pressed) ? s.last_pressed : nullptr;
  lv_group_t* group_now = lv_obj_get_group(obj);
  lv_group_t* group_last = lv_obj_get_group(last);
  if (group_now == group_last) {
    if (group_now) {
      lv_group_focus_obj(obj);
    } else if (last != obj) {
      if (last && lv_event_send(last, LV_EVENT_DEFOCUSED, nullptr) != LV_RES_OK && !lv_obj_is_valid(obj)) return;
      if (lv_obj_is_valid(obj)) lv_event_send(obj, LV_EVENT_FOCUSED, nullptr);
    }
    return;
  }
  if (last && (!group_last || lv_group_get_focused(group_last) != last))
    lv_event_send(last, LV_EVENT_DEFOCUSED, nullptr);
  if (!lv_obj_is_valid(obj)) return;
  if (group_now) lv_group_focus_obj(obj);
  else lv_event_send(obj, LV_EVENT_FOCUSED, nullptr);
}

// Press, focus, release and click on the object that takes the press.
bool press_and_release(lv_obj_t* obj) {
  if (lv_event_send(obj, LV_EVENT_PRESSED, nullptr) != LV_RES_OK) return false;
  if (lv_obj_has_flag(obj, LV_OBJ_FLAG_CLICK_FOCUSABLE)) {
    click_focus(obj);
    if (!lv_obj_is_valid(obj)) return false;
  }
  state().last_pressed = obj;
  for (lv_event_code_t code : {LV_EVENT_RELEASED, LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED})
    if (lv_event_send(obj, code, nullptr) != LV_RES_OK) return false;
  return true;
}

}  // namespace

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
  if (lv_group_send_data(group, key) != LV_RES_OK) return true;
  if (key == LV_KEY_ENTER) {
    for (lv_event_code_t code : {LV_EVENT_PRESSED, LV_EVENT_RELEASED, LV_EVENT_SHORT_CLICKED, LV_EVENT_CLICKED})
      if (lv_event_send(focused, code, nullptr) != LV_RES_OK) break;
  } else if (key == LV_KEY_ESC) {
    lv_event_send(focused, LV_EVENT_CANCEL, nullptr);
  }
  return true;
}

bool lv_sim_type(const char* text) {
  if (!text) return false;
  size_t offset = 0, length = std::strlen(text);
  while (offset < length)
    if (!lv_sim_key(lv_private::utf8_next(text, offset))) return false;
  return true;
}

lv_obj_t* lv_sim_focused() {
  if (lv_obj_t* focused = lv_group_get_focused(lv_group_get_default())) return focused;
  lv_obj_t* last = state().last_pressed;
  return lv_obj_is_valid(last) && lv_obj_has_state(last, LV_STATE_FOCUSED) ? last : nullptr;
}
