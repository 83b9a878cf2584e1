// Tab view of the retained-mode object layer.

#include "graphics/lv.h"
#include "graphics/lv_private.h"

using namespace lv_private;

// Names lv_obj_class as its base and has no event handler of its own; tab switching runs through
// btns_value_changed on the button bar instead.
const lv_obj_class_t lv_tabview_class = {&lv_obj_class, "lv_tabview", nullptr, false};

namespace {

// The time a page change scrolls for unless a scroll-begin callback shortens it.
constexpr uint32_t scroll_anim_time = 300;

// Null for a null pointer as well as for an object of another type, so callers need only one test.
lv_tabview_t* as_tabview(lv_obj_t* obj) { return dynamic_cast<lv_tabview_t*>(obj); }

// Runs when a button of the bar is chosen; the tab view comes in as user data. The page is
// switched before the tab view's own VALUE_CHANGED goes out, so a listener already reads the new
// index from lv_tabview_get_tab_act.
void btns_value_changed(lv_event_t* e) {
  lv_obj_t* btns = lv_event_get_current_target(e);
  lv_obj_t* tv = static_cast<lv_obj_t*>(lv_event_get_user_data(e));
  uint16_t id = lv_btnmatrix_get_selected_btn(btns);
  if (id == LV_BTNMATRIX_BTN_NONE) return;
  lv_tabview_set_act(tv, id, LV_ANIM_ON);
  lv_event_send(tv, LV_EVENT_VALUE_CHANGED, nullptr);
}

}  // namespace

lv_obj_t* lv_tabview_create(lv_obj_t* parent, lv_dir_t tab_pos, lv_coord_t tab_size) {
  lv_tabview_t* tv = obj_new<lv_tabview_t>(&lv_tabview_class, parent);
  tv->tab_pos = tab_pos;
  tv->tab_size = tab_size;
  tv->map.push_back("");
  lv_obj_set_size(tv, LV_PCT(100), LV_PCT(100));

  // The bar is the first child, so a plain column puts it on top. The reversed flows move it to
  // the bottom or right without changing the child order that the getters depend on.
  lv_flex_flow_t flow = LV_FLEX_FLOW_COLUMN;
  switch (tab_pos) {
    case LV_DIR_BOTTOM: flow = LV_FLEX_FLOW_COLUMN_REVERSE; break;
    case LV_DIR_LEFT: flow = LV_FLEX_FLOW_ROW; break;
    case LV_DIR_RIGHT: flow = LV_FLEX_FLOW_ROW_REVERSE; break;
    default: break;
  }
  lv_obj_set_layout(tv, LV_LAYOUT_FLEX);
  lv_obj_set_flex_flow(tv, flow);

  // Must stay the first child and content the second: lv_tabview_get_tab_btns and
  // lv_tabview_get_content find them by index 0 and 1.
  lv_obj_t* btns = lv_btnmatrix_create(tv);
  lv_btnmatrix_set_one_checked(btns, true);
  lv_obj_add_event_cb(btns, btns_value_changed, LV_EVENT_VALUE_CHANGED, tv);
  lv_obj_t* content = lv_obj_create(tv);
  lv_obj_set_layout(content, LV_LAYOUT_FLEX);
  // Pages are laid out across the direction of the bar: below each other beside a left or right
  // bar, next to each other under or over a horizontal one.
  lv_obj_set_flex_flow(content, (tab_pos & LV_DIR_HOR) ? LV_FLEX_FLOW_COLUMN : LV_FLEX_FLOW_ROW);
  lv_obj_set_flex_grow(content, 1);
  lv_obj_add_flag(content, LV_OBJ_FLAG_SCROLL_ONE);
  // tab_size is the thickness of the bar: its width at a side, its height at the top or bottom.
  // Flex grow gives content the rest.
  if (tab_pos & LV_DIR_HOR) {
    lv_obj_set_size(btns, tab_size, LV_PCT(100));
    lv_obj_set_height(content, LV_PCT(100));
  } else {
    lv_obj_set_size(btns, LV_PCT(100), tab_size);
    lv_obj_set_width(content, LV_PCT(100));
  }
  obj_created(tv);
  return tv;
}

// The page belongs to content, and its index is the number of tabs there were before the call.
// Returns null when obj is not a tab view.
lv_obj_t* lv_tabview_add_tab(lv_obj_t* obj, const char* name) {
  lv_tabview_t* tv = as_tabview(obj);
  if (!tv) return nullptr;
  lv_obj_t* page = lv_obj_create(lv_tabview_get_content(obj));
  lv_obj_set_size(page, LV_PCT(100), LV_PCT(100));

  tv->tab_names.emplace_back(name ? name : "");
  ++tv->tab_cnt;
  // The names may have moved: point the map at them afresh. A bar on the
  // left or right side holds one tab per row.
  tv->map.clear();
  // Tabs "A" and "B" give "A", "\n", "B" on a left or right bar and "A", "B" on a top or bottom
  // one.
  for (auto& tab : tv->tab_names) {
    if (!tv->map.empty() && (tv->tab_pos & LV_DIR_HOR)) tv->map.push_back("\n");
    tv->map.push_back(tab.c_str());
  }
  tv->map.push_back("");
  lv_obj_t* btns = lv_tabview_get_tab_btns(obj);
  lv_btnmatrix_set_map(btns, tv->map.data());
  lv_btnmatrix_set_btn_ctrl_all(btns, LV_BTNMATRIX_CTRL_CHECKABLE | LV_BTNMATRIX_CTRL_NO_REPEAT);
  // Marks the current tab, not the new one: adding a tab does not switch to it.
  lv_btnmatrix_set_btn_ctrl(btns, tv->tab_cur, LV_BTNMATRIX_CTRL_CHECKED);
  if (tv->tab_cnt == 1) lv_tabview_set_act(obj, 0, LV_ANIM_OFF);
  return page;
}

lv_obj_t* lv_tabview_get_tab_btns(lv_obj_t* tv) { return as_tabview(tv) ? lv_obj_get_child(tv, 0) : nullptr; }
lv_obj_t* lv_tabview_get_content(lv_obj_t* tv) { return as_tabview(tv) ? lv_obj_get_child(tv, 1) : nullptr; }

// An index past the end picks the last page, so 7 with three tabs becomes 2. Sends no
// VALUE_CHANGED itself; only the path through btns_value_changed does.
void lv_tabview_set_act(lv_obj_t* obj, uint32_t id, lv_anim_enable_t anim_en) {
  lv_tabview_t* tv = as_tabview(obj);
  if (!tv || tv->tab_cnt == 0) return;
  if (id >= tv->tab_cnt) id = tv->tab_cnt - 1;
  lv_obj_t* content = lv_tabview_get_content(obj);
  // Compared before tab_cur is overwritten. Choosing the page that is already active sends no
  // scroll events.
  bool moves = id != tv->tab_cur;
  tv->tab_cur = static_cast<uint16_t>(id);
  lv_btnmatrix_set_btn_ctrl(lv_tabview_get_tab_btns(obj), tv->tab_cur, LV_BTNMATRIX_CTRL_CHECKED);
  if (moves && anim_en == LV_ANIM_ON && content) {
    // Lives on this stack frame, so a callback may use the pointer only while the event is being
    // sent.
    lv_anim_t anim{scroll_anim_time, 0, static_cast<int32_t>(id)};
    if (lv_event_send(content, LV_EVENT_SCROLL_BEGIN, &anim) != LV_RES_OK) return;
    lv_event_send(content, LV_EVENT_SCROLL_END, nullptr);
  }
  lv_obj_invalidate(obj);
}

uint16_t lv_tabview_get_tab_act(lv_obj_t* tv) {
  lv_tabview_t* t = as_tabview(tv);
  return t ? t->tab_cur : 0;
}
