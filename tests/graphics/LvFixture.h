#pragma once
// A fresh retained-mode object layer for every test: one 1024 x 600 display
// and a default focus group, as the display component sets them up.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "graphics/lv.h"
#include "graphics/lv_sim.h"

namespace test {

class LvFixture : public testing::Test {
 protected:
  void SetUp() override {
    lv_deinit();
    lv_init();
    lv_disp_drv_init(&driver_);
    driver_.hor_res = 1024;
    driver_.ver_res = 600;
    disp_ = lv_disp_drv_register(&driver_);
    group_ = lv_group_create();
    lv_group_set_default(group_);
    screen_ = lv_scr_act();
  }
  void TearDown() override { lv_deinit(); }

  lv_disp_drv_t driver_{};
  lv_disp_t* disp_ = nullptr;
  lv_group_t* group_ = nullptr;
  lv_obj_t* screen_ = nullptr;
};

// Records the events that reach objects: (tag, code) in order.
struct EventLog {
  std::vector<std::pair<std::string, lv_event_code_t>> entries;

  struct Tagged {
    EventLog* log;
    std::string tag;
  };
  std::vector<std::unique_ptr<Tagged>> tags;
  std::vector<std::pair<lv_obj_t*, lv_event_dsc_t*>> watched;

  EventLog() = default;
  EventLog(const EventLog&) = delete;
  EventLog& operator=(const EventLog&) = delete;
  // The objects may outlive the log: its callbacks go with it.
  ~EventLog() {
    for (auto& [obj, dsc] : watched)
      if (lv_obj_is_valid(obj)) lv_obj_remove_event_dsc(obj, dsc);
  }

  // Records every code of the filter on the object under the tag.
  lv_event_dsc_t* watch(lv_obj_t* obj, const std::string& tag, lv_event_code_t filter = LV_EVENT_ALL) {
    tags.push_back(std::make_unique<Tagged>(Tagged{this, tag}));
    lv_event_dsc_t* dsc = lv_obj_add_event_cb(obj, record, filter, tags.back().get());
    watched.emplace_back(obj, dsc);
    return dsc;
  }
  static void record(lv_event_t* e) {
    auto* tagged = static_cast<Tagged*>(lv_event_get_user_data(e));
    tagged->log->entries.emplace_back(tagged->tag, lv_event_get_code(e));
  }
  // The codes recorded under a tag, in order.
  std::vector<lv_event_code_t> codes(const std::string& tag) const {
    std::vector<lv_event_code_t> out;
    for (auto& [t, code] : entries)
      if (t == tag) out.push_back(code);
    return out;
  }
  bool has(const std::string& tag, lv_event_code_t code) const {
    for (auto& [t, c] : entries)
      if (t == tag && c == code) return true;
    return false;
  }
};

}  // namespace test
