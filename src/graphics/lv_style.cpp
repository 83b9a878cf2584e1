/*
 * Stores style properties and works out which value applies to an object. Values come from local
 * styles, which belong to the object, and from added styles, which are shared by pointer; both are
 * filed under a selector joining a part and a state. style_prop picks the best match, climbs to
 * the parent for inherited text properties and ends at the built-in default. The typed setters and
 * getters are generated from one property list and pass through the same few generic functions.
 * Changing an object's styles invalidates it.
 */
#include <algorithm>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

namespace {

lv_style_value_t num(int32_t value) {
  lv_style_value_t v{};
  v.num = value;
  return v;
}

lv_style_value_t color(uint32_t rgb) {
  lv_style_value_t v{};
  v.color = lv_color_hex(rgb);
  return v;
}

// Text properties that an object without its own value takes from its parent.
bool inherited(lv_style_prop_t prop) {
  switch (prop) {
    case LV_STYLE_TEXT_COLOR:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_TEXT_FONT:
    case LV_STYLE_TEXT_LETTER_SPACE:
    case LV_STYLE_TEXT_LINE_SPACE:
    case LV_STYLE_TEXT_ALIGN:
      return true;
    default:
      return false;
  }
}

// The result points into the style's own list, so it must be used or copied before properties are
// added or removed. Null means not set, which differs from a stored 0.
const lv_style_value_t* find_prop(const lv_style_t& style, lv_style_prop_t prop) {
  for (auto& entry : style.props)
    if (entry.first == prop) return &entry.second;
  return nullptr;
}

}  // namespace

// The last resort of every lookup. A property without a case of its own reads as 0.
lv_style_value_t lv_style_prop_get_default(lv_style_prop_t prop) {
  switch (prop) {
    case LV_STYLE_WIDTH:
    case LV_STYLE_HEIGHT:
      return num(LV_SIZE_CONTENT);
    case LV_STYLE_MAX_WIDTH:
    case LV_STYLE_MAX_HEIGHT:
      return num(LV_COORD_MAX);
    case LV_STYLE_BG_COLOR:
      return color(0xFFFFFF);
    case LV_STYLE_BORDER_OPA:
    case LV_STYLE_OUTLINE_OPA:
    case LV_STYLE_SHADOW_OPA:
    case LV_STYLE_LINE_OPA:
    case LV_STYLE_TEXT_OPA:
    case LV_STYLE_OPA:
      return num(LV_OPA_COVER);
    case LV_STYLE_BORDER_SIDE:
      return num(LV_BORDER_SIDE_FULL);
    case LV_STYLE_BORDER_COLOR:
    case LV_STYLE_OUTLINE_COLOR:
    case LV_STYLE_SHADOW_COLOR:
    case LV_STYLE_LINE_COLOR:
    case LV_STYLE_TEXT_COLOR:
      return color(0x000000);
    case LV_STYLE_TEXT_FONT: {
      lv_style_value_t v{};
      v.ptr = LV_FONT_DEFAULT;
      return v;
    }
    default:
      return num(0);
  }
}

// Empties the list, so calling it on a style in use drops all its properties. No object is
// invalidated.
void lv_style_init(lv_style_t* style) {
  if (style) style->props.clear();
}

void lv_style_reset(lv_style_t* style) { lv_style_init(style); }

// Overwrites an existing entry, so a property appears at most once in a style. The style does not
// know its users: after changing a shared one, the objects that use it must be invalidated
// separately.
void lv_style_set_prop(lv_style_t* style, lv_style_prop_t prop, lv_style_value_t value) {
  if (!style) return;
  for (auto& entry : style->props) {
    if (entry.first == prop) {
      entry.second = value;
      return;
    }
  }
  style->props.emplace_back(prop, value);
}

bool lv_style_remove_prop(lv_style_t* style, lv_style_prop_t prop) {
  if (!style) return false;
  auto it = std::find_if(style->props.begin(), style->props.end(), [&](auto& e) { return e.first == prop; });
  if (it == style->props.end()) return false;
  style->props.erase(it);
  return true;
}

// The value may be null when the caller only wants to know whether the property is set. On
// LV_RES_INV the output is left untouched.
lv_res_t lv_style_get_prop(const lv_style_t* style, lv_style_prop_t prop, lv_style_value_t* value) {
  const lv_style_value_t* found = style ? find_prop(*style, prop) : nullptr;
  if (!found) return LV_RES_INV;
  if (value) *value = *found;
  return LV_RES_OK;
}

// Keeps one local style per selector, so setting a width and then a height for the same selector
// fills one entry with two properties. The entry is created on first use.
void lv_obj_set_local_style_prop(lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t value,
                                 lv_style_selector_t selector) {
  if (!obj) return;
  for (auto& local : obj->local_styles) {
    if (local.selector == selector) {
      lv_style_set_prop(&local.style, prop, value);
      lv_obj_invalidate(obj);
      return;
    }
  }
  obj->local_styles.push_back(lv_obj_local_style_t{selector, {}});
  lv_style_set_prop(&obj->local_styles.back().style, prop, value);
  lv_obj_invalidate(obj);
}

lv_res_t lv_obj_get_local_style_prop(const lv_obj_t* obj, lv_style_prop_t prop, lv_style_value_t* value,
                                     lv_style_selector_t selector) {
  if (!obj) return LV_RES_INV;
  for (auto& local : obj->local_styles)
    if (local.selector == selector) return lv_style_get_prop(&local.style, prop, value);
  return LV_RES_INV;
}

void lv_obj_add_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
  if (!obj || !style) return;
  // The newest style goes to the front, where style_prop meets it first, so it wins over older
  // ones with an equal state. Only the pointer is kept: the style must exist for as long as the
  // object uses it.
  obj->styles.insert(obj->styles.begin(), lv_obj_added_style_t{style, selector});
  lv_obj_invalidate(obj);
}

// A null style matches every added style, and LV_PART_ANY or LV_STATE_ANY matches every part or
// state. Otherwise part and state must be equal, not merely overlap. Local styles are not removed.
void lv_obj_remove_style(lv_obj_t* obj, lv_style_t* style, lv_style_selector_t selector) {
  if (!obj) return;
  lv_part_t part = lv_obj_style_get_selector_part(selector);
  lv_state_t state = lv_obj_style_get_selector_state(selector);
  std::erase_if(obj->styles, [&](const lv_obj_added_style_t& added) {
    return (!style || added.style == style) &&
           (part == LV_PART_ANY || lv_obj_style_get_selector_part(added.selector) == part) &&
           (state == LV_STATE_ANY || lv_obj_style_get_selector_state(added.selector) == state);
  });
  lv_obj_invalidate(obj);
}

namespace lv_private {

// Takes the object's state as an argument, so a caller can ask what would apply in a state other
// than the current one.
lv_style_value_t style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_state_t obj_state) {
  while (obj) {
    const lv_style_value_t* best = nullptr;
    int weight = -1;
    auto consider = [&](const lv_style_t& style, lv_style_selector_t selector) {
      if (lv_obj_style_get_selector_part(selector) != part) return;
      lv_state_t state = lv_obj_style_get_selector_state(selector);
      if (state & ~obj_state) return;  // asks for a state the object is not in
      // The highest state value wins. For an object in state 3, selectors with states 0, 1 and 2
      // all qualify and 2 wins, while 4 was dropped above because 4 & ~3 is not 0. On a tie the
      // first one met stays. Starting at -1 lets state 0 qualify.
      if (static_cast<int>(state) <= weight) return;
      // The weight rises only if the style really holds the property, so a specific style that
      // lacks it does not hide a more general one.
      if (const lv_style_value_t* v = find_prop(style, prop)) {
        best = v;
        weight = state;
      }
    };
    // Local styles are looked at first, so they win ties against added ones. An added style for a
    // more specific state still beats a local one for the default state.
    for (auto& local : obj->local_styles) consider(local.style, local.selector);
    for (auto& added : obj->styles) consider(*added.style, added.selector);
    if (best) return *best;
    if (!inherited(prop)) break;
    // A part inherits from its own object's main part before the parent.
    if (part != LV_PART_MAIN) {
      part = LV_PART_MAIN;
      continue;
    }
    obj = obj->parent;
    // From here on the parent's own state counts; the state passed in describes only the object
    // asked about.
    if (obj) obj_state = obj->state;
  }
  return lv_style_prop_get_default(prop);
}

}  // namespace lv_private

// A null object gives the default, so the getters below can be called without a check.
lv_style_value_t lv_obj_get_style_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop) {
  return obj ? lv_private::style_prop(obj, part, prop, obj->state) : lv_style_prop_get_default(prop);
}

// Generates three functions per property: a setter for the object's local style, a getter for the
// resolved value and a setter for a shared style. ID names the property constant, and member is
// the field of lv_style_value_t that carries the value. Setter and getter must use the same
// member, which is why both come from one entry.
#define LV_STYLE_PROP_DEFINE(ID, name, type, member)                                      \
  void lv_obj_set_style_##name(lv_obj_t* obj, type value, lv_style_selector_t selector) { \
    lv_style_value_t v{};                                                                 \
    v.member = value;                                                                     \
    lv_obj_set_local_style_prop(obj, LV_STYLE_##ID, v, selector);                         \
  }                                                                                       \
  type lv_obj_get_style_##name(const lv_obj_t* obj, lv_part_t part) {                     \
    return (type)(lv_obj_get_style_prop(obj, part, LV_STYLE_##ID).member);                \
  }                                                                                       \
  void lv_style_set_##name(lv_style_t* style, type value) {                               \
    lv_style_value_t v{};                                                                 \
    v.member = value;                                                                     \
    lv_style_set_prop(style, LV_STYLE_##ID, v);                                           \
  }
// A property added to this list gets its functions here; if it needs a default other than 0 or
// should be inherited, lv_style_prop_get_default or inherited must be extended too.
LV_STYLE_PROPERTIES(LV_STYLE_PROP_DEFINE)
#undef LV_STYLE_PROP_DEFINE

void lv_obj_set_style_pad_all(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector) {
  // Writes four separate properties, so a single side can still be changed afterwards.
  lv_obj_set_style_pad_ver(obj, value, selector);
  lv_obj_set_style_pad_hor(obj, value, selector);
}

void lv_obj_set_style_pad_hor(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector) {
  lv_obj_set_style_pad_left(obj, value, selector);
  lv_obj_set_style_pad_right(obj, value, selector);
}

void lv_obj_set_style_pad_ver(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector) {
  lv_obj_set_style_pad_top(obj, value, selector);
  lv_obj_set_style_pad_bottom(obj, value, selector);
}

void lv_obj_set_style_pad_gap(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector) {
  lv_obj_set_style_pad_row(obj, value, selector);
  lv_obj_set_style_pad_column(obj, value, selector);
}

void lv_obj_set_style_size(lv_obj_t* obj, lv_coord_t value, lv_style_selector_t selector) {
  lv_obj_set_style_width(obj, value, selector);
  lv_obj_set_style_height(obj, value, selector);
}
