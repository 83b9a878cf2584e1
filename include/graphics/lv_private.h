#pragma once
// Internals shared by the sources of the retained-mode object layer (lv.h);
// nothing outside src/graphics/lv_*.cpp includes this.

#include <atomic>
#include <memory>
#include <unordered_set>
#include <vector>

#include "graphics/lv.h"

// A registered input device: its driver, the timer that reads it and the
// last reading.
struct lv_indev_t {
  lv_indev_drv_t* driver;
  lv_timer_t* read_timer;
  lv_indev_data_t data;
  lv_obj_t* act_obj = nullptr;  // the object a press is acting on
  bool pressed = false;         // the last processed reading was a press
};

namespace lv_private {

struct State {
  bool initialized = false;
  // Advanced by the thread that evaluates the component tree while the display
  // thread reads it: the one value of the layer shared between threads.
  std::atomic<uint32_t> tick{0};
  std::vector<std::unique_ptr<lv_disp_t>> displays;
  lv_disp_t* default_disp = nullptr;
  std::vector<lv_obj_t*> orphan_screens;  // screens made while no display exists
  std::unordered_set<const lv_obj_t*> live;
  std::vector<std::unique_ptr<lv_group_t>> groups;
  lv_group_t* default_group = nullptr;
  std::vector<std::unique_ptr<lv_timer_t>> timers;
  bool timer_handler_running = false;
  lv_event_t* event_head = nullptr;  // innermost event being sent
  lv_obj_t* last_pressed = nullptr;  // the simulated pointer's last pressed object
  std::vector<std::unique_ptr<lv_indev_t>> indevs;
  std::vector<lv_fs_drv_t*> fs_drivers;
};
State& state();

// Links a newly allocated object into the tree (or makes it a screen of the
// default display), sets its class and the flags every object starts with.
void obj_attach(lv_obj_t* obj, const lv_obj_class_t* class_p, lv_obj_t* parent);
// The last step of every creation: joins the default group when the class
// asks for it and tells the parent.
void obj_created(lv_obj_t* obj);

template <typename T>
T* obj_new(const lv_obj_class_t* class_p, lv_obj_t* parent) {
  T* obj = new T();
  obj_attach(obj, class_p, parent);
  return obj;
}

// The property of a part as it would be with the object in the given state
// (the items of a button matrix have states of their own).
lv_style_value_t style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_state_t state);

// Adds an area of the display to the next refresh.
void inv_area(lv_disp_t* disp, const lv_area_t& area);
// The area an object's drawing reaches: its coordinates with the outline.
lv_area_t obj_draw_area(const lv_obj_t* obj);
// Handles a pointer's new reading: presses, releases and clicks on the
// object under it.
void indev_pointer_proc(lv_indev_t* indev);
// The button of a button matrix under a point, LV_BTNMATRIX_BTN_NONE if none.
uint16_t btnmatrix_btn_at(const lv_obj_t* obj, lv_point_t point);
// The glyph's descent below the baseline and ascent above it, for the font.
lv_coord_t font_ascent(const lv_font_t* font);

// A text's lines: byte ranges and widths; lines break at "\n" and, beyond
// the width, at the last space (or inside a longer word).
struct TextLine {
  std::size_t begin, end;
  lv_coord_t width;
};
std::vector<TextLine> text_lines(const char* text, const lv_font_t* font, lv_coord_t letter_space,
                                 lv_coord_t max_width);

// Neither the object nor any of its ancestors is hidden.
bool visible(const lv_obj_t* obj);

// Marks every event under way whose target is the object as deleted.
void events_mark_deleted(lv_obj_t* obj);
// Drops the object from the simulated input devices.
void indev_forget(lv_obj_t* obj);

// UTF-8 helpers of the text widgets.
uint32_t utf8_length(const std::string& text);
size_t utf8_offset(const std::string& text, uint32_t char_index);
std::string utf8_encode(uint32_t code_point);
// Decodes one code point at offset, advancing it; malformed bytes count as one.
uint32_t utf8_next(const char* text, size_t& offset);

}  // namespace lv_private
