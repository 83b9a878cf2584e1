// Input devices with drivers: each is read by a timer of its own; the
// reading is kept for the layer's pointer handling.

#include <algorithm>

#include "graphics/lv_private.h"

namespace {

void lv_indev_read_timer(lv_timer_t* timer) { lv_indev_read(static_cast<lv_indev_t*>(timer->user_data)); }

}  // namespace

void lv_indev_drv_init(lv_indev_drv_t* driver) {
  if (driver) *driver = lv_indev_drv_t{LV_INDEV_TYPE_NONE, nullptr, nullptr};
}

lv_indev_t* lv_indev_drv_register(lv_indev_drv_t* driver) {
  if (!driver) return nullptr;
  auto& s = lv_private::state();
  s.indevs.push_back(std::make_unique<lv_indev_t>(lv_indev_t{driver, nullptr, lv_indev_data_t{}}));
  lv_indev_t* indev = s.indevs.back().get();
  indev->read_timer = lv_timer_create(lv_indev_read_timer, LV_INDEV_DEF_READ_PERIOD, indev);
  return indev;
}

lv_indev_t* lv_indev_get_next(lv_indev_t* indev) {
  auto& s = lv_private::state();
  if (!indev) return s.indevs.empty() ? nullptr : s.indevs.front().get();
  auto it = std::find_if(s.indevs.begin(), s.indevs.end(), [&](auto& d) { return d.get() == indev; });
  if (it == s.indevs.end() || ++it == s.indevs.end()) return nullptr;
  return it->get();
}

lv_indev_data_t lv_indev_get_data(const lv_indev_t* indev) { return indev ? indev->data : lv_indev_data_t{}; }

void lv_indev_read(lv_indev_t* indev) {
  if (!indev || !indev->driver || !indev->driver->read_cb) return;
  // A driver that has nothing new leaves a release at the last point.
  lv_indev_data_t data{};
  data.point = indev->data.point;
  data.state = LV_INDEV_STATE_RELEASED;
  indev->driver->read_cb(indev->driver, &data);
  indev->data = data;
  if (indev->driver->type == LV_INDEV_TYPE_POINTER) lv_private::indev_pointer_proc(indev);
}
