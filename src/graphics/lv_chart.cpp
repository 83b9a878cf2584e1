// Chart of the retained-mode object layer: series of points in a ring.

#include <algorithm>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

using namespace lv_private;

const lv_obj_class_t lv_chart_class = {&lv_obj_class, "lv_chart", nullptr, false};

namespace {

lv_chart_t* as_chart(lv_obj_t* obj) { return dynamic_cast<lv_chart_t*>(obj); }

// Compares addresses without reading through ser, so a pointer to a series no longer in the chart
// can be tested too.
bool owns(const lv_chart_t* chart, const lv_chart_series_t* ser) {
  return ser && std::any_of(chart->series.begin(), chart->series.end(), [&](auto& s) { return s.get() == ser; });
}

}  // namespace

lv_obj_t* lv_chart_create(lv_obj_t* parent) {
  lv_obj_t* obj = obj_new<lv_chart_t>(&lv_chart_class, parent);
  obj_created(obj);
  return obj;
}

void lv_chart_set_type(lv_obj_t* obj, lv_chart_type_t type) {
  if (lv_chart_t* chart = as_chart(obj)) {
    chart->type = type;
    lv_obj_invalidate(obj);
  }
}

lv_chart_type_t lv_chart_get_type(const lv_obj_t* obj) {
  auto* chart = dynamic_cast<const lv_chart_t*>(obj);
  return chart ? chart->type : LV_CHART_TYPE_NONE;
}

// Unrolls each ring before resizing. With four points {50, 20, 30, 40} and start_point 1 the order
// is 20, 30, 40, 50; a count of 2 keeps 40, 50, and a count of 6 puts two empty points in front.
void lv_chart_set_point_count(lv_obj_t* obj, uint16_t cnt) {
  lv_chart_t* chart = as_chart(obj);
  if (!chart) return;
  // At least one point, because the ring index is taken modulo the count.
  if (cnt < 1) cnt = 1;
  if (cnt == chart->point_cnt) return;
  for (auto& ser : chart->series) {
    // Oldest to newest, then the newest cnt of them; new room holds no points.
    std::vector<lv_coord_t> ordered;
    uint16_t old_cnt = chart->point_cnt;
    for (uint16_t i = 0; i < old_cnt; ++i) ordered.push_back(ser->y_points[(ser->start_point + i) % old_cnt]);
    std::vector<lv_coord_t> resized(cnt, LV_CHART_POINT_NONE);
    size_t keep = std::min<size_t>(cnt, ordered.size());
    // Both ranges are aligned at their ends, which keeps the newest values.
    std::copy(ordered.end() - keep, ordered.end(), resized.end() - keep);
    // Replaces the storage, so pointers from lv_chart_get_y_array are no longer valid.
    ser->y_points = std::move(resized);
    ser->start_point = 0;
  }
  // Set after the loop, as each series is unrolled with the old count.
  chart->point_cnt = cnt;
  lv_obj_invalidate(obj);
}

uint16_t lv_chart_get_point_count(const lv_obj_t* obj) {
  auto* chart = dynamic_cast<const lv_chart_t*>(obj);
  return chart ? chart->point_cnt : 0;
}

// Takes one axis per call; a combination of axis flags matches no case and changes no range. Index
// 0 is primary, 1 secondary.
void lv_chart_set_range(lv_obj_t* obj, lv_chart_axis_t axis, lv_coord_t min, lv_coord_t max) {
  lv_chart_t* chart = as_chart(obj);
  if (!chart) return;
  switch (axis) {
    case LV_CHART_AXIS_PRIMARY_Y:
      chart->ymin[0] = min;
      chart->ymax[0] = max;
      break;
    case LV_CHART_AXIS_SECONDARY_Y:
      chart->ymin[1] = min;
      chart->ymax[1] = max;
      break;
    case LV_CHART_AXIS_PRIMARY_X:
      chart->xmin[0] = min;
      chart->xmax[0] = max;
      break;
    case LV_CHART_AXIS_SECONDARY_X:
      chart->xmin[1] = min;
      chart->xmax[1] = max;
      break;
  }
  lv_obj_invalidate(obj);
}

void lv_chart_set_update_mode(lv_obj_t* obj, lv_chart_update_mode_t update_mode) {
  if (lv_chart_t* chart = as_chart(obj)) chart->update_mode = update_mode;
}

void lv_chart_set_div_line_count(lv_obj_t* obj, uint8_t hdiv, uint8_t vdiv) {
  if (lv_chart_t* chart = as_chart(obj)) {
    chart->hdiv_cnt = hdiv;
    chart->vdiv_cnt = vdiv;
    lv_obj_invalidate(obj);
  }
}

// The chart owns the series. The returned pointer survives further additions, since the list holds
// pointers rather than the series themselves, and ends with lv_chart_remove_series.
lv_chart_series_t* lv_chart_add_series(lv_obj_t* obj, lv_color_t color, lv_chart_axis_t axis) {
  lv_chart_t* chart = as_chart(obj);
  if (!chart) return nullptr;
  auto ser = std::make_unique<lv_chart_series_t>();
  ser->y_points.assign(chart->point_cnt, LV_CHART_POINT_NONE);
  ser->color = color;
  // Without a secondary flag the series belongs to the primary axis.
  ser->y_axis_sec = (axis & LV_CHART_AXIS_SECONDARY_Y) != 0;
  ser->x_axis_sec = (axis & LV_CHART_AXIS_SECONDARY_X) != 0;
  chart->series.push_back(std::move(ser));
  return chart->series.back().get();
}

void lv_chart_remove_series(lv_obj_t* obj, lv_chart_series_t* series) {
  lv_chart_t* chart = as_chart(obj);
  if (!chart) return;
  std::erase_if(chart->series, [&](auto& s) { return s.get() == series; });
  lv_obj_invalidate(obj);
}

// Overwrites the oldest point and moves the start on: with three points and start_point 2, slot 2
// is written and the start wraps to 0.
void lv_chart_set_next_value(lv_obj_t* obj, lv_chart_series_t* ser, lv_coord_t value) {
  lv_chart_t* chart = as_chart(obj);
  if (!chart || !owns(chart, ser)) return;
  ser->y_points[ser->start_point] = value;
  ser->start_point = (ser->start_point + 1) % chart->point_cnt;
  lv_obj_invalidate(obj);
}

void lv_chart_set_all_value(lv_obj_t* obj, lv_chart_series_t* ser, lv_coord_t value) {
  lv_chart_t* chart = as_chart(obj);
  if (!chart || !owns(chart, ser)) return;
  std::fill(ser->y_points.begin(), ser->y_points.end(), value);
  ser->start_point = 0;
  lv_obj_invalidate(obj);
}

// Points come in storage order, with the oldest at lv_chart_get_x_start_point. Writing through the
// pointer does not redraw, so call lv_chart_refresh afterwards.
lv_coord_t* lv_chart_get_y_array(const lv_obj_t* obj, lv_chart_series_t* ser) {
  auto* chart = dynamic_cast<const lv_chart_t*>(obj);
  return chart && owns(chart, ser) ? ser->y_points.data() : nullptr;
}

// A series of another chart gives 0, which is also a valid start.
uint16_t lv_chart_get_x_start_point(const lv_obj_t* obj, lv_chart_series_t* ser) {
  auto* chart = dynamic_cast<const lv_chart_t*>(obj);
  return chart && owns(chart, ser) ? ser->start_point : 0;
}

void lv_chart_refresh(lv_obj_t* obj) {
  if (lv_chart_t* chart = as_chart(obj)) {
    ++chart->refreshed;
    lv_obj_invalidate(obj);
  }
}
