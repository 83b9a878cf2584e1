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
