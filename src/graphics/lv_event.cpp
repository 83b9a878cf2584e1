/*
 * Delivers events to objects, moves the focus within groups and runs timers from a tick counter.
 * An event lives on its sender's stack and is linked into a chain in the shared state, so that
 * every send still in progress can be told when its object is deleted. Focus changes use the same
 * dispatch, so handlers can run in the middle of a group operation; the group's fields are
 * therefore updated before the event goes out. The tick is advanced through lv_tick_inc, and
 * lv_timer_handler has to be called repeatedly: it runs what is due, redraws the displays and
 * returns the time to wait.
 */
#include <algorithm>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

using lv_private::state;

namespace lv_private {

// Has to run before the object's memory is released. Both pointers are compared because a bubbling
// event still names the child as target while a parent handles it, and losing either one must stop
// the dispatch.
void events_mark_deleted(lv_obj_t* obj) {
  for (lv_event_t* e = state().event_head; e; e = e->prev)
    if (e->current_target == obj || e->target == obj) e->deleted = true;
}

}  // namespace lv_private

namespace {

// The class reaction, then the object's callbacks in registration order, then
// the parent's while the object lets events bubble. Stops as soon as the
// object is deleted: nothing may touch it after that.
lv_res_t event_send_core(lv_event_t* e) {
  lv_obj_t* obj = e->current_target;
  // Cleared at every level, so a class handler of the parent does not see the user data of a
  // child's callback.
  e->user_data = nullptr;
  if (lv_obj_event_base(nullptr, e) != LV_RES_OK) return LV_RES_INV;
  if (e->stop_processing) return LV_RES_OK;

  // The size and the entry are read anew in each round, because a callback may register another
  // one and make the vector move its storage.
  for (size_t i = 0; i < obj->event_dsc.size(); ++i) {
    lv_event_dsc_t* dsc = obj->event_dsc[i].get();
    if (dsc->filter != LV_EVENT_ALL && dsc->filter != e->code) continue;
    e->user_data = dsc->user_data;
    lv_event_cb_t cb = dsc->cb;
    if (cb) cb(e);
    // Tested before anything of `obj` is read again, including the loop's own condition.
    if (e->deleted) return LV_RES_INV;
    if (e->stop_processing) return LV_RES_OK;
  }

  // The same event climbs on: `target` remains the object it was sent to, and only
  // `current_target` changes. Stopping the bubbling still lets the remaining callbacks of this
  // object run, whereas stopping the processing ends both.
  if (obj->parent && lv_obj_has_flag(obj, LV_OBJ_FLAG_EVENT_BUBBLE) && !e->stop_bubbling) {
    e->current_target = obj->parent;
    return event_send_core(e);
  }
  return LV_RES_OK;
}

}  // namespace

lv_event_dsc_t* lv_obj_add_event_cb(lv_obj_t* obj, lv_event_cb_t cb, lv_event_code_t filter, void* user_data) {
  if (!obj) return nullptr;
  obj->event_dsc.push_back(std::make_unique<lv_event_dsc_t>(lv_event_dsc_t{cb, user_data, filter}));
  return obj->event_dsc.back().get();
}

bool lv_obj_remove_event_cb(lv_obj_t* obj, lv_event_cb_t cb) {
  if (!obj) return false;
  auto it = std::find_if(obj->event_dsc.begin(), obj->event_dsc.end(), [&](auto& d) { return d->cb == cb; });
  if (it == obj->event_dsc.end()) return false;
  obj->event_dsc.erase(it);
  return true;
}

bool lv_obj_remove_event_dsc(lv_obj_t* obj, lv_event_dsc_t* dsc) {
  if (!obj || !dsc) return false;
  auto it = std::find_if(obj->event_dsc.begin(), obj->event_dsc.end(), [&](auto& d) { return d.get() == dsc; });
  if (it == obj->event_dsc.end()) return false;
  obj->event_dsc.erase(it);
  return true;
}

uint32_t lv_obj_get_event_count(const lv_obj_t* obj) { return obj ? obj->event_dsc.size() : 0; }

// LV_RES_INV means that the object was not valid or was deleted by a handler, so the caller must
// not touch it afterwards. Sends may nest, each linking its event in front of the one before.
lv_res_t lv_event_send(lv_obj_t* obj, lv_event_code_t code, void* param) {
  if (!lv_obj_is_valid(obj)) return LV_RES_INV;
  auto& s = state();
  lv_event_t e{obj, obj, code, nullptr, param, s.event_head, false, false, false};
  s.event_head = &e;
  // A callback that throws must not leave this frame's event in the chain.
  struct Unlink {
    lv_private::State& s;
    lv_event_t& e;
    ~Unlink() { s.event_head = e.prev; }
  } unlink{s, e};
  return event_send_core(&e);
}

// With no class it starts at the object's own class, otherwise at the base of the given one. It
// runs only the nearest handler found, so a class handler that wants its ancestors to react calls
// this with the class it was given.
lv_res_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
  const lv_obj_class_t* base = class_p ? class_p->base_class : e->current_target->class_p;
  while (base && !base->event_cb) base = base->base_class;
  if (!base) return LV_RES_OK;
  base->event_cb(base, e);
  return e->deleted ? LV_RES_INV : LV_RES_OK;
}

lv_obj_t* lv_event_get_target(lv_event_t* e) { return e->target; }
lv_obj_t* lv_event_get_current_target(lv_event_t* e) { return e->current_target; }
lv_event_code_t lv_event_get_code(lv_event_t* e) { return e->code; }
void* lv_event_get_param(lv_event_t* e) { return e->param; }
void* lv_event_get_user_data(lv_event_t* e) { return e->user_data; }

uint32_t lv_event_get_key(lv_event_t* e) {
  if (e->code != LV_EVENT_KEY || !e->param) return 0;
  // The parameter is a pointer to a 32-bit key, as lv_group_send_data passes it; the key is valid
  // only during the send.
  return *static_cast<uint32_t*>(e->param);
}

void lv_event_stop_bubbling(lv_event_t* e) { e->stop_bubbling = true; }
void lv_event_stop_processing(lv_event_t* e) { e->stop_processing = true; }

lv_anim_t* lv_event_get_scroll_anim(lv_event_t* e) {
  return e->code == LV_EVENT_SCROLL_BEGIN ? static_cast<lv_anim_t*>(e->param) : nullptr;
}

// ---------------------------------------------------------------------------
// Focus groups

namespace {

// Switches the focus and tells both objects. The new object is stored before the first event, so a
// handler that asks for the focused object already gets the new one.
void focus(lv_group_t* group, lv_obj_t* obj) {
  if (group->obj_focus == obj) return;
  lv_obj_t* old = group->obj_focus;
  group->editing = false;
  group->obj_focus = obj;
  if (old) lv_event_send(old, LV_EVENT_DEFOCUSED, nullptr);
  // A handler of the old object may have moved the focus already.
  if (obj && group->obj_focus == obj) lv_event_send(obj, LV_EVENT_FOCUSED, nullptr);
}

void focus_step(lv_group_t* group, int step) {
  if (!group || group->frozen || group->obj_ll.empty()) return;
  auto& list = group->obj_ll;
  int count = static_cast<int>(list.size());
  int start = -1;
  if (group->obj_focus) start = std::find(list.begin(), list.end(), group->obj_focus) - list.begin();
  // Without a focused object the search starts just outside the list, so a step forward finds the
  // first entry and a step back the last.
  if (start < 0 || start >= count) start = step > 0 ? -1 : count;
  for (int i = 1; i <= count; ++i) {
    // The second addition handles the negative remainder: from index 0 with step -1 and 3 objects,
    // -1 becomes 2. After `count` steps the search is back at the focused object, so it stays put
    // if no other is visible.
    lv_obj_t* candidate = list[((start + step * i) % count + count) % count];
    if (lv_private::visible(candidate)) {
      focus(group, candidate);
      return;
    }
  }
}

}  // namespace

lv_group_t* lv_group_create() {
  auto& s = state();
  s.groups.push_back(std::make_unique<lv_group_t>());
  return s.groups.back().get();
}

// Sends no events. A pointer that is not in the list, null included, is only compared and changes
// nothing.
void lv_group_del(lv_group_t* group) {
  auto& s = state();
  auto it = std::find_if(s.groups.begin(), s.groups.end(), [&](auto& g) { return g.get() == group; });
  if (it == s.groups.end()) return;
  for (lv_obj_t* obj : group->obj_ll) obj->group = nullptr;
  if (s.default_group == group) s.default_group = nullptr;
  s.groups.erase(it);
}

void lv_group_set_default(lv_group_t* group) { state().default_group = group; }
lv_group_t* lv_group_get_default() { return state().default_group; }

void lv_group_add_obj(lv_group_t* group, lv_obj_t* obj) {
  if (!group || !obj || obj->group == group) return;
  if (obj->group) lv_group_remove_obj(obj);
  obj->group = group;
  group->obj_ll.push_back(obj);
  // The first object of a group takes the focus if it is visible and the group is not frozen;
  // later ones do not.
  if (group->obj_ll.size() == 1) focus_step(group, 1);
}

void lv_group_remove_obj(lv_obj_t* obj) {
  lv_group_t* group = obj ? obj->group : nullptr;
  if (!group) return;
  auto& list = group->obj_ll;
  auto it = std::find(list.begin(), list.end(), obj);
  // Taken before the erase, which invalidates the iterator. Afterwards this index names the object
  // that followed, and the remainder below wraps it round: removing the last of three gives 2 % 2
  // = 0.
  size_t index = it - list.begin();
  if (it != list.end()) list.erase(it);
  obj->group = nullptr;
  if (group->obj_focus != obj) return;
  group->obj_focus = nullptr;
  group->frozen = false;
  // An object being deleted gets no event; its focus states are cleared directly.
  if (obj->is_deleting) lv_obj_clear_state(obj, LV_STATE_FOCUSED | LV_STATE_EDITED | LV_STATE_FOCUS_KEY);
  else lv_event_send(obj, LV_EVENT_DEFOCUSED, nullptr);
  // The focus passes to the object that followed the removed one.
  for (size_t i = 0; i < list.size(); ++i) {
    lv_obj_t* candidate = list[(index + i) % list.size()];
    if (lv_private::visible(candidate)) {
      focus(group, candidate);
      return;
    }
  }
}

void lv_group_remove_all_objs(lv_group_t* group) {
  if (!group) return;
  lv_obj_t* focused = group->obj_focus;
  group->obj_focus = nullptr;
  for (lv_obj_t* obj : group->obj_ll) obj->group = nullptr;
  group->obj_ll.clear();
  // Sent last, when the group is already empty, so objects that a handler adds again are not
  // cleared away.
  if (focused) lv_event_send(focused, LV_EVENT_DEFOCUSED, nullptr);
}

void lv_group_focus_obj(lv_obj_t* obj) {
  lv_group_t* group = lv_obj_get_group(obj);
  if (!group || group->frozen) return;
  focus(group, obj);
}

void lv_group_focus_next(lv_group_t* group) { focus_step(group, 1); }
void lv_group_focus_prev(lv_group_t* group) { focus_step(group, -1); }

void lv_group_focus_freeze(lv_group_t* group, bool en) {
  if (group) group->frozen = en;
}

lv_obj_t* lv_group_get_focused(const lv_group_t* group) { return group ? group->obj_focus : nullptr; }
uint32_t lv_group_get_obj_count(const lv_group_t* group) { return group ? group->obj_ll.size() : 0; }

lv_res_t lv_group_send_data(lv_group_t* group, uint32_t c) {
  lv_obj_t* focused = lv_group_get_focused(group);
  if (!focused) return LV_RES_OK;
  return lv_event_send(focused, LV_EVENT_KEY, &c);
}

void lv_group_set_editing(lv_group_t* group, bool edit) {
  if (!group) return;
  group->editing = edit;
  if (lv_obj_t* focused = group->obj_focus) {
    if (edit) lv_obj_add_state(focused, LV_STATE_EDITED);
    else lv_obj_clear_state(focused, LV_STATE_EDITED);
  }
}

lv_group_t* lv_obj_get_group(const lv_obj_t* obj) { return obj ? obj->group : nullptr; }

// ---------------------------------------------------------------------------
// Timers and the tick

namespace {

bool timer_alive(const lv_timer_t* timer) {
  auto& timers = state().timers;
  return std::any_of(timers.begin(), timers.end(), [&](auto& t) { return t.get() == timer; });
}

}  // namespace

lv_timer_t* lv_timer_create(lv_timer_cb_t timer_cb, uint32_t period, void* user_data) {
  auto& s = state();
  // The last run is set to now, so the first call comes after one full period. A repeat count of
  // -1 runs without end, because only positive counts go down and only 0 deletes the timer.
  s.timers.push_back(std::make_unique<lv_timer_t>(lv_timer_t{period, lv_tick_get(), timer_cb, user_data, -1, false}));
  return s.timers.back().get();
}

void lv_timer_del(lv_timer_t* timer) {
  auto& timers = state().timers;
  std::erase_if(timers, [&](auto& t) { return t.get() == timer; });
}

void lv_timer_pause(lv_timer_t* timer) {
  if (timer) timer->paused = true;
}
void lv_timer_resume(lv_timer_t* timer) {
  if (timer) timer->paused = false;
}
void lv_timer_set_period(lv_timer_t* timer, uint32_t period) {
  if (timer) timer->period = period;
}
void lv_timer_set_repeat_count(lv_timer_t* timer, int32_t repeat_count) {
  if (timer) timer->repeat_count = repeat_count;
}
void lv_timer_ready(lv_timer_t* timer) {
  // Places the last run just over one period back, so the timer is due on the next pass. Near tick
  // 0 the subtraction wraps, and the elapsed time still comes out as period + 1.
  if (timer) timer->last_run = lv_tick_get() - timer->period - 1;
}
void lv_timer_reset(lv_timer_t* timer) {
  if (timer) timer->last_run = lv_tick_get();
}
uint32_t lv_timer_get_count() { return state().timers.size(); }

uint32_t lv_timer_handler() {
  auto& s = state();
  // A callback that calls the handler again must not run timers inside timers.
  if (s.timer_handler_running) return 1;
  s.timer_handler_running = true;
  struct Done {
    lv_private::State& s;
    ~Done() { s.timer_handler_running = false; }
  } done{s};

  std::vector<lv_timer_t*> due;
  // Works on a copy of the pointers because callbacks can create and delete timers. New ones wait
  // for the next pass, and deleted ones are caught by timer_alive before they are read.
  for (auto& t : s.timers) due.push_back(t.get());
  for (lv_timer_t* timer : due) {
    if (!timer_alive(timer) || timer->paused) continue;
    if (lv_tick_elaps(timer->last_run) < timer->period) continue;
    // Keeps the count from before the decrement: at 1 the timer runs a last time and is then
    // deleted, while at 0 it is deleted without running. Count and last run are updated before the
    // callback, so what the callback sets is kept.
    int32_t repeats = timer->repeat_count;
    if (timer->repeat_count > 0) --timer->repeat_count;
    timer->last_run = lv_tick_get();
    if (timer->timer_cb && repeats != 0) timer->timer_cb(timer);
    if (timer_alive(timer) && timer->repeat_count == 0) lv_timer_del(timer);
  }
  // What the timers and the input changed is drawn now.
  lv_refr_now(nullptr);

  // Returned unchanged when no timer is active. The remaining times are computed after the redraw,
  // so the time spent drawing is already taken off.
  uint32_t next = LV_NO_TIMER_READY;
  for (auto& t : s.timers) {
    if (t->paused) continue;
    uint32_t elapsed = lv_tick_elaps(t->last_run);
    uint32_t wait = elapsed >= t->period ? 0 : t->period - elapsed;
    next = std::min(next, wait);
  }
  return next;
}

// The atomic add lets the tick come from another thread. Relaxed order is enough because nothing
// but the number itself is passed on.
void lv_tick_inc(uint32_t tick_period) { state().tick.fetch_add(tick_period, std::memory_order_relaxed); }
uint32_t lv_tick_get() { return state().tick.load(std::memory_order_relaxed); }
// Unsigned subtraction stays right across the counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32.
uint32_t lv_tick_elaps(uint32_t prev_tick) { return lv_tick_get() - prev_tick; }
