/*
 * Keeps the object tree, its screens and the displays that show them, all reached through the
 * single State returned by state(). obj_attach links an object to its parent or, for a screen, to
 * a display, and enters it in the live set; obj_created then applies the theme, joins the default
 * group and tells the parent. Input events change an object's state bits, and any real change goes
 * through lv_obj_invalidate, which queues the area for redrawing. Position, size and layout
 * setters only write local style properties. Deletion runs through obj_del_core, which clears what
 * the shared state holds about an object before freeing it.
 */
#include <algorithm>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

namespace lv_private {

// The static is built on the first call, so code that runs during static initialization elsewhere
// can already use it. Every caller shares this one instance.
State& state() {
  static State instance;
  return instance;
}

// Links a new object into the tree. A parentless object is a screen: it goes to the default
// display, or waits among the orphan screens until lv_scr_load gives it a display. Only screens
// get disp set here, which is why lv_obj_get_disp climbs to the screen first.
void obj_attach(lv_obj_t* obj, const lv_obj_class_t* class_p, lv_obj_t* parent) {
  State& s = state();
  obj->class_p = class_p;
  obj->parent = parent;
  obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE | LV_OBJ_FLAG_SCROLLABLE |
               LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM | LV_OBJ_FLAG_SCROLL_WITH_ARROW;
  if (parent) {
    // These flags concern the relation to a parent, so screens do not get them.
    obj->flags |= LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_SCROLL_ON_FOCUS |
                  LV_OBJ_FLAG_GESTURE_BUBBLE;
    parent->children.push_back(obj);
  } else if (s.default_disp) {
    obj->disp = s.default_disp;
    s.default_disp->screens.push_back(obj);
  } else {
    s.orphan_screens.push_back(obj);
  }
  // Membership in this set is what lv_obj_is_valid tests, so an object missing from it could not
  // be deleted or clicked.
  s.live.insert(obj);
}

// One hidden ancestor is enough to hide an object, so the whole chain up to the screen is checked.
// A null object counts as visible, because the loop has nothing to reject.
bool visible(const lv_obj_t* obj) {
  for (; obj; obj = obj->parent)
    if (lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return false;
  return true;
}

// The theme comes before the event, so a parent handling LV_EVENT_CHILD_CREATED sees the child
// already styled and, if its class asks for it, in the default group. Needs class_p to be set, so
// obj_attach must have run.
void obj_created(lv_obj_t* obj) {
  State& s = state();
  lv_theme_apply(obj);
  if (s.default_group && obj->class_p->group_def) lv_group_add_obj(s.default_group, obj);
  if (obj->parent) lv_event_send(obj->parent, LV_EVENT_CHILD_CREATED, obj);
}

}  // namespace lv_private

using lv_private::state;

namespace {

// What every object does with events before its own callbacks: the pressed,
// checked and focused states follow the input.
void obj_event(const lv_obj_class_t*, lv_event_t* e) {
  lv_obj_t* obj = lv_event_get_current_target(e);
  switch (lv_event_get_code(e)) {
    case LV_EVENT_PRESSED:
      lv_obj_add_state(obj, LV_STATE_PRESSED);
      break;
    case LV_EVENT_PRESS_LOST:
      lv_obj_clear_state(obj, LV_STATE_PRESSED);
      break;
    case LV_EVENT_RELEASED:
      // The pressed state goes before the toggle, so a handler of LV_EVENT_VALUE_CHANGED sees the
      // object released and its checked state already switched.
      lv_obj_clear_state(obj, LV_STATE_PRESSED);
      if (lv_obj_has_flag(obj, LV_OBJ_FLAG_CHECKABLE)) {
        if (lv_obj_has_state(obj, LV_STATE_CHECKED)) lv_obj_clear_state(obj, LV_STATE_CHECKED);
        else lv_obj_add_state(obj, LV_STATE_CHECKED);
        lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
      }
      break;
    case LV_EVENT_KEY:
      if (lv_obj_has_flag(obj, LV_OBJ_FLAG_CHECKABLE)) {
        uint32_t key = lv_event_get_key(e);
        // Keys set a direction instead of toggling: right or up on an object that is already
        // checked changes nothing. The old state is kept so that the event is sent only on a real
        // change.
        bool was = lv_obj_has_state(obj, LV_STATE_CHECKED);
        if (key == LV_KEY_RIGHT || key == LV_KEY_UP) lv_obj_add_state(obj, LV_STATE_CHECKED);
        else if (key == LV_KEY_LEFT || key == LV_KEY_DOWN) lv_obj_clear_state(obj, LV_STATE_CHECKED);
        if (was != lv_obj_has_state(obj, LV_STATE_CHECKED)) lv_event_send(obj, LV_EVENT_VALUE_CHANGED, nullptr);
      }
      break;
    case LV_EVENT_FOCUSED: {
      lv_state_t add = LV_STATE_FOCUSED;
      lv_group_t* group = lv_obj_get_group(obj);
      // Focus gained while the group is in edit mode also marks the object as edited;
      // LV_EVENT_DEFOCUSED clears both bits together.
      if (group && group->editing) add |= LV_STATE_EDITED;
      lv_obj_add_state(obj, add);
      break;
    }
    case LV_EVENT_DEFOCUSED:
      lv_obj_clear_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
      break;
    default:
      break;
  }
}

// Frees the object and its children. LV_EVENT_DELETE reaches the object
// before its children, while all of them still exist.
void obj_del_core(lv_obj_t* obj) {
  // Set before any event goes out, so a handler that calls lv_obj_del on this same object returns
  // at once instead of deleting it twice.
  obj->is_deleting = true;
  // The area is queued while the object is still linked, since finding its display means climbing
  // through its parents. A hidden object leaves nothing on the display to repaint.
  if (obj->laid_out && obj->parent && lv_private::visible(obj))
    lv_private::inv_area(lv_obj_get_disp(obj), lv_private::obj_draw_area(obj));
  // After the event, the front child is deleted until none is left. Each call removes its child
  // from this list, which moves the next one to the front and ends the loop.
  lv_event_send(obj, LV_EVENT_DELETE, nullptr);
  while (!obj->children.empty()) obj_del_core(obj->children.front());

  // The group, the input devices and the event code are told while the pointer still refers to an
  // existing object, so that they can let go of it before it is freed.
  lv_group_remove_obj(obj);
  lv_private::indev_forget(obj);
  lv_private::events_mark_deleted(obj);

  auto& s = state();
  if (obj->parent) {
    auto& siblings = obj->parent->children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), obj), siblings.end());
  } else {
    lv_disp_t* disp = obj->disp;
    // Must pick the same list that obj_attach or lv_scr_load put the screen in, or a freed pointer
    // would stay behind in the other one.
    auto& list = disp ? disp->screens : s.orphan_screens;
    list.erase(std::remove(list.begin(), list.end(), obj), list.end());
    // The display is left without an active screen until another is loaded, so lv_scr_act can
    // return null.
    if (disp && disp->act_scr == obj) disp->act_scr = nullptr;
    if (disp && disp->prev_scr == obj) disp->prev_scr = nullptr;
  }
  s.live.erase(obj);
  delete obj;
}

// Derives the line height from the size with integer division: 14 gives 14 + 2 + 1 = 17, and 42
// gives 42 + 8 + 1 = 51.
constexpr lv_font_t montserrat(const char* name, uint8_t size) {
  return lv_font_t{name, static_cast<lv_coord_t>(size + size / 5 + 1), size};
}

}  // namespace

const lv_obj_class_t lv_obj_class = {nullptr, "lv_obj", obj_event, false};

// constinit makes the compiler fill in the fonts, so they are ready before any constructor of a
// static object runs.
constinit const lv_font_t lv_font_montserrat_14 = montserrat("montserrat_14", 14);
constinit const lv_font_t lv_font_montserrat_16 = montserrat("montserrat_16", 16);
constinit const lv_font_t lv_font_montserrat_18 = montserrat("montserrat_18", 18);
constinit const lv_font_t lv_font_montserrat_20 = montserrat("montserrat_20", 20);
constinit const lv_font_t lv_font_montserrat_24 = montserrat("montserrat_24", 24);
constinit const lv_font_t lv_font_montserrat_32 = montserrat("montserrat_32", 32);
constinit const lv_font_t lv_font_montserrat_42 = montserrat("montserrat_42", 42);

lv_color_t lv_color_make(uint8_t r, uint8_t g, uint8_t b) {
  lv_color_t color;
  color.ch.red = r;
  color.ch.green = g;
  color.ch.blue = b;
  color.ch.alpha = 0xFF;
  return color;
}

// Takes 0xRRGGBB: 0x12AB34 gives red 0x12, green 0xAB and blue 0x34. Bits above the lowest 24 are
// dropped and alpha becomes 0xFF.
lv_color_t lv_color_hex(uint32_t rgb) {
  return lv_color_make((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Packs as 0xAARRGGBB, so lv_color_hex(0x12AB34) comes back as 0xFF12AB34. The casts come before
// the shifts because an alpha of 0xFF shifted by 24 does not fit a signed 32-bit int.
uint32_t lv_color_to32(lv_color_t color) {
  return (uint32_t(color.ch.alpha) << 24) | (uint32_t(color.ch.red) << 16) | (uint32_t(color.ch.green) << 8) |
         color.ch.blue;
}

lv_obj_t::~lv_obj_t() = default;

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
  lv_obj_t* obj = lv_private::obj_new<lv_obj_t>(&lv_obj_class, parent);
  lv_private::obj_created(obj);
  return obj;
}

// Does nothing for null, for an object already gone or for one being deleted. The parent is read
// before the object is freed, and checked again afterwards because a delete handler may have
// removed it too. Only this path sends LV_EVENT_CHILD_DELETED, once for the whole subtree and to
// the direct parent.
void lv_obj_del(lv_obj_t* obj) {
  if (!lv_obj_is_valid(obj) || obj->is_deleting) return;
  lv_obj_t* parent = obj->parent;
  obj_del_core(obj);
  if (parent && lv_obj_is_valid(parent)) lv_event_send(parent, LV_EVENT_CHILD_DELETED, nullptr);
}

// Deletes the children but keeps the object. No LV_EVENT_CHILD_DELETED is sent, unlike with
// lv_obj_del.
void lv_obj_clean(lv_obj_t* obj) {
  if (!lv_obj_is_valid(obj)) return;
  while (!obj->children.empty()) obj_del_core(obj->children.front());
}

// Looks the pointer up without reading through it, so it can be asked about an object that has
// been freed. Code that sends events uses it afterwards to learn whether a handler deleted the
// object.
bool lv_obj_is_valid(const lv_obj_t* obj) { return obj && state().live.count(obj) != 0; }

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) { return obj ? obj->class_p : nullptr; }

// Matches the exact class only; lv_obj_has_class also accepts any base class along the chain.
bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
  return obj && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
  for (const lv_obj_class_t* c = obj ? obj->class_p : nullptr; c; c = c->base_class)
    if (c == class_p) return true;
  return false;
}

lv_obj_t* lv_obj_get_parent(const lv_obj_t* obj) { return obj ? obj->parent : nullptr; }

// An object without a parent is its own screen, and null gives null.
lv_obj_t* lv_obj_get_screen(const lv_obj_t* obj) {
  const lv_obj_t* top = obj;
  while (top && top->parent) top = top->parent;
  return const_cast<lv_obj_t*>(top);
}

lv_obj_t* lv_obj_get_child(const lv_obj_t* obj, int32_t index) {
  if (!obj) return nullptr;
  int32_t count = static_cast<int32_t>(obj->children.size());
  // Negative indexes count from the end: with 3 children, -1 becomes 2, the last one, while -4
  // becomes -1 and gives null.
  if (index < 0) index += count;
  if (index < 0 || index >= count) return nullptr;
  return obj->children[index];
}

uint32_t lv_obj_get_child_cnt(const lv_obj_t* obj) { return obj ? obj->children.size() : 0; }

// Gives 0 for null and for screens as well as for a first child, so 0 alone does not prove that
// there is a parent.
uint32_t lv_obj_get_index(const lv_obj_t* obj) {
  if (!obj || !obj->parent) return 0;
  auto& siblings = obj->parent->children;
  return std::find(siblings.begin(), siblings.end(), obj) - siblings.begin();
}

void lv_obj_add_flag(lv_obj_t* obj, lv_obj_flag_t flag) {
  if (!obj) return;
  // Only the change from shown to hidden queues a redraw; hiding a hidden object again costs
  // nothing.
  if ((flag & LV_OBJ_FLAG_HIDDEN) && !(obj->flags & LV_OBJ_FLAG_HIDDEN)) lv_obj_invalidate(obj);
  obj->flags |= flag;
}

void lv_obj_clear_flag(lv_obj_t* obj, lv_obj_flag_t flag) {
  if (!obj) return;
  obj->flags &= ~flag;
  if (flag & LV_OBJ_FLAG_HIDDEN) lv_obj_invalidate(obj);
}

// Needs every given bit to be set, while lv_obj_has_flag_any needs just one. With flags 1 and
// asked for 3, this one says false and the other true.
bool lv_obj_has_flag(const lv_obj_t* obj, lv_obj_flag_t flag) { return obj && (obj->flags & flag) == flag; }
bool lv_obj_has_flag_any(const lv_obj_t* obj, lv_obj_flag_t flag) { return obj && (obj->flags & flag) != 0; }

void lv_obj_add_state(lv_obj_t* obj, lv_state_t add) {
  if (!obj) return;
  lv_state_t next = obj->state | add;
  // Setting bits that are already set causes no redraw, so callers may repeat a state freely.
  // lv_obj_clear_state keeps the same rule.
  if (next != obj->state) {
    obj->state = next;
    lv_obj_invalidate(obj);
  }
}

void lv_obj_clear_state(lv_obj_t* obj, lv_state_t clear) {
  if (!obj) return;
  lv_state_t next = obj->state & ~clear;
  if (next != obj->state) {
    obj->state = next;
    lv_obj_invalidate(obj);
  }
}

lv_state_t lv_obj_get_state(const lv_obj_t* obj) { return obj ? obj->state : 0; }
bool lv_obj_has_state(const lv_obj_t* obj, lv_state_t state) { return obj && (obj->state & state) == state; }

void lv_obj_set_user_data(lv_obj_t* obj, void* user_data) {
  if (obj) obj->user_data = user_data;
}
void* lv_obj_get_user_data(const lv_obj_t* obj) { return obj ? obj->user_data : nullptr; }

// Marks the object dirty and counts the request even before its first layout; only an object that
// has been laid out has a drawn area to queue.
void lv_obj_invalidate(lv_obj_t* obj) {
  if (!obj) return;
  ++obj->invalidated;
  obj->dirty = true;
  // Where it was drawn is drawn again now; where the next layout puts it, then.
  if (obj->laid_out) lv_private::inv_area(lv_obj_get_disp(obj), lv_private::obj_draw_area(obj));
}

void lv_obj_set_pos(lv_obj_t* obj, lv_coord_t x, lv_coord_t y) {
  lv_obj_set_x(obj, x);
  lv_obj_set_y(obj, y);
}
// Geometry is stored as local style properties under selector 0, the main part in its default
// state. A style for a more specific state, such as pressed, can therefore override it.
void lv_obj_set_x(lv_obj_t* obj, lv_coord_t x) { lv_obj_set_style_x(obj, x, 0); }
void lv_obj_set_y(lv_obj_t* obj, lv_coord_t y) { lv_obj_set_style_y(obj, y, 0); }
void lv_obj_set_size(lv_obj_t* obj, lv_coord_t w, lv_coord_t h) {
  lv_obj_set_width(obj, w);
  lv_obj_set_height(obj, h);
}
void lv_obj_set_width(lv_obj_t* obj, lv_coord_t w) { lv_obj_set_style_width(obj, w, 0); }
void lv_obj_set_height(lv_obj_t* obj, lv_coord_t h) { lv_obj_set_style_height(obj, h, 0); }
void lv_obj_set_align(lv_obj_t* obj, lv_align_t align) { lv_obj_set_style_align(obj, align, 0); }
// The offsets are stored as x and y, so a later lv_obj_set_pos replaces them while the alignment
// stays.
void lv_obj_align(lv_obj_t* obj, lv_align_t align, lv_coord_t x_ofs, lv_coord_t y_ofs) {
  lv_obj_set_style_align(obj, align, 0);
  lv_obj_set_pos(obj, x_ofs, y_ofs);
}
void lv_obj_center(lv_obj_t* obj) { lv_obj_align(obj, LV_ALIGN_CENTER, 0, 0); }

void lv_obj_set_layout(lv_obj_t* obj, uint32_t layout) {
  lv_obj_set_style_layout(obj, static_cast<uint16_t>(layout), 0);
}
void lv_obj_set_flex_flow(lv_obj_t* obj, lv_flex_flow_t flow) { lv_obj_set_style_flex_flow(obj, flow, 0); }
void lv_obj_set_flex_align(lv_obj_t* obj, lv_flex_align_t main_place, lv_flex_align_t cross_place,
                           lv_flex_align_t track_place) {
  lv_obj_set_style_flex_main_place(obj, main_place, 0);
  lv_obj_set_style_flex_cross_place(obj, cross_place, 0);
  lv_obj_set_style_flex_track_place(obj, track_place, 0);
}
void lv_obj_set_flex_grow(lv_obj_t* obj, uint8_t grow) { lv_obj_set_style_flex_grow(obj, grow, 0); }

void lv_obj_set_scrollbar_mode(lv_obj_t* obj, lv_scrollbar_mode_t mode) {
  if (obj) obj->scrollbar_mode = mode;
}
lv_scrollbar_mode_t lv_obj_get_scrollbar_mode(const lv_obj_t* obj) {
  return obj ? obj->scrollbar_mode : static_cast<lv_scrollbar_mode_t>(LV_SCROLLBAR_MODE_AUTO);
}

// ---------------------------------------------------------------------------
// Displays and screens

void lv_disp_drv_init(lv_disp_drv_t* driver) {
  if (driver) *driver = lv_disp_drv_t{0, 0, nullptr, nullptr, nullptr, false};
}

void lv_disp_draw_buf_init(lv_disp_draw_buf_t* draw_buf, void* buf1, void* buf2, uint32_t size_in_px_cnt) {
  if (draw_buf) *draw_buf = lv_disp_draw_buf_t{buf1, buf2, size_in_px_cnt};
}

void lv_disp_flush_ready(lv_disp_drv_t* driver) {
  if (driver) driver->flushing = false;
}

// Creates the display together with an empty active screen. The driver is kept by pointer, so it
// must outlive the display.
lv_disp_t* lv_disp_drv_register(lv_disp_drv_t* driver) {
  auto& s = state();
  // Each display is held by its own unique_ptr, so the returned address stays good when the list
  // grows.
  s.displays.push_back(std::make_unique<lv_disp_t>(lv_disp_t{driver, nullptr, nullptr, {}, {}, nullptr}));
  lv_disp_t* disp = s.displays.back().get();
  lv_disp_t* previous = s.default_disp;
  // The new display is made the default for a moment, because obj_attach puts a parentless object
  // on the default display. An earlier default is then restored, so the first display registered
  // stays the default.
  s.default_disp = disp;
  disp->act_scr = lv_obj_create(nullptr);
  if (previous) s.default_disp = previous;
  return disp;
}

// Ignores a display that is not registered. The screens are deleted before the display is erased,
// because obj_del_core still edits the display's screen list and active screen.
void lv_disp_remove(lv_disp_t* disp) {
  auto& s = state();
  auto it = std::find_if(s.displays.begin(), s.displays.end(), [&](auto& d) { return d.get() == disp; });
  if (it == s.displays.end()) return;
  while (!disp->screens.empty()) obj_del_core(disp->screens.front());
  s.displays.erase(it);
  if (s.default_disp == disp) s.default_disp = s.displays.empty() ? nullptr : s.displays.front().get();
}

lv_disp_t* lv_disp_get_default() { return state().default_disp; }
void lv_disp_set_default(lv_disp_t* disp) { state().default_disp = disp; }

// Null stands for the default display; without a display or a driver the answer is 0.
lv_coord_t lv_disp_get_hor_res(lv_disp_t* disp) {
  if (!disp) disp = state().default_disp;
  return disp && disp->driver ? disp->driver->hor_res : 0;
}

lv_coord_t lv_disp_get_ver_res(lv_disp_t* disp) {
  if (!disp) disp = state().default_disp;
  return disp && disp->driver ? disp->driver->ver_res : 0;
}

lv_obj_t* lv_disp_get_scr_act(lv_disp_t* disp) {
  if (!disp) disp = state().default_disp;
  return disp ? disp->act_scr : nullptr;
}

lv_disp_t* lv_obj_get_disp(const lv_obj_t* obj) {
  const lv_obj_t* scr = lv_obj_get_screen(obj);
  return scr ? scr->disp : nullptr;
}

lv_obj_t* lv_scr_act() { return lv_disp_get_scr_act(nullptr); }

// Makes a screen active; an object with a parent is refused. The start events go out while the old
// screen is still active, the finished events once the new one has taken its place.
void lv_scr_load(lv_obj_t* scr) {
  if (!lv_obj_is_valid(scr) || scr->parent) return;
  auto& s = state();
  if (!scr->disp) {
    // A screen made before any display existed joins the default one.
    if (!s.default_disp) return;
    // Leaves the orphan list as it joins the display, so that a screen is in exactly one list when
    // obj_del_core removes it.
    s.orphan_screens.erase(std::remove(s.orphan_screens.begin(), s.orphan_screens.end(), scr),
                           s.orphan_screens.end());
    scr->disp = s.default_disp;
    s.default_disp->screens.push_back(scr);
  }
  lv_disp_t* disp = scr->disp;
  lv_obj_t* old = disp->act_scr;
  if (old == scr) return;
  if (old) lv_event_send(old, LV_EVENT_SCREEN_UNLOAD_START, nullptr);
  lv_event_send(scr, LV_EVENT_SCREEN_LOAD_START, nullptr);
  // A handler of either start event may have deleted the new screen; the old one then stays
  // active. The old screen may be gone as well, so it is checked before each later use.
  if (!lv_obj_is_valid(scr)) return;
  disp->act_scr = scr;
  disp->prev_scr = lv_obj_is_valid(old) ? old : nullptr;
  lv_obj_invalidate(scr);
  lv_event_send(scr, LV_EVENT_SCREEN_LOADED, nullptr);
  if (lv_obj_is_valid(old)) lv_event_send(old, LV_EVENT_SCREEN_UNLOADED, nullptr);
}

// ---------------------------------------------------------------------------
// The whole layer

void lv_init() { state().initialized = true; }

bool lv_is_initialized() { return state().initialized; }

// Each loop ends because every call takes an entry off its list. Objects go before the groups,
// since deleting an object takes it out of its group. The State itself lives on with its fields
// reset, so lv_init can be called again.
void lv_deinit() {
  auto& s = state();
  while (!s.displays.empty()) lv_disp_remove(s.displays.back().get());
  while (!s.orphan_screens.empty()) obj_del_core(s.orphan_screens.front());
  while (!s.groups.empty()) lv_group_del(s.groups.back().get());
  s.indevs.clear();
  s.fs_drivers.clear();
  s.timers.clear();
  s.default_group = nullptr;
  s.default_disp = nullptr;
  s.tick = 0;
  s.last_pressed = nullptr;
  s.initialized = false;
}
