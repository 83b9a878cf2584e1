#pragma once
// Simulated input for the retained-mode object layer: what a finger on the
// touch panel and a keypad would do to the objects, without coordinates. The
// display component's input driver and the tests drive the objects through it.
// Like the rest of the layer, it belongs to the display thread; events run
// before the call returns, as they would inside lv_timer_handler.

#include <cstdint>

#include "graphics/lv.h"

// Presses and releases the pointer on the object. The press lands on the
// object or, when it is not clickable, on its nearest clickable ancestor, as a
// touch on a label lands on the button behind it. Nothing happens when that
// object or one of its ancestors is hidden, or when it is disabled. Sends
// LV_EVENT_PRESSED, moves the focus to it (click focus), LV_EVENT_RELEASED
// (a checkable object toggles its checked state and sends
// LV_EVENT_VALUE_CHANGED), LV_EVENT_SHORT_CLICKED and LV_EVENT_CLICKED.
// Returns the object that took the press, or NULL.
lv_obj_t* lv_sim_click(lv_obj_t* obj);

// Clicks one button of a button matrix (a keyboard key, a tab button).
// False when the object is not a button matrix, the index is out of range,
// or the button is hidden or disabled.
bool lv_sim_click_btn(lv_obj_t* btnm, uint16_t btn_id);
// Clicks the first button whose text is the given one.
bool lv_sim_click_btn_text(lv_obj_t* btnm, const char* text);
// The index of the first button with that text, LV_BTNMATRIX_BTN_NONE if none.
uint16_t lv_sim_find_btn(const lv_obj_t* btnm, const char* text);

// A key of the keypad: sent to the focused object of the default group.
// LV_KEY_NEXT and LV_KEY_PREV move the focus; LV_KEY_ENTER is sent as a key
// and also presses and clicks the focused object. False without a group or a
// focused object.
bool lv_sim_key(uint32_t key);
// Types a UTF-8 text key by key ("\n" is the enter key).
bool lv_sim_type(const char* text);

// The object that has the focus: the focused object of the default group, or
// the object last focused by a click outside any group.
lv_obj_t* lv_sim_focused();
