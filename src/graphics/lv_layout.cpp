// Layout of the retained-mode object layer: sizes (pixels, percentages of the
// parent's content, the content's own size), alignment in the parent, flex
// rows and columns, the page a tab view shows, text lines; and invalidation:
// objects that moved, changed or went away add their areas to the display's
// next refresh.

#include <algorithm>
#include <cstring>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

using lv_private::state;

namespace {

// The room between a text area's text and its units.
constexpr lv_coord_t kUnitsGap = 6;

// Lets one measuring function serve both widths and heights.
enum class LvAxis { X, Y };

// Reads a numeric style property as a coordinate; enums and flags such as the flex flow are
// fetched through it too and cast back by the caller.
lv_coord_t lvl_num(const lv_obj_t* obj, lv_style_prop_t prop, lv_part_t part = LV_PART_MAIN) {
  return static_cast<lv_coord_t>(lv_obj_get_style_prop(obj, part, prop).num);
}

const lv_font_t* lvl_font(const lv_obj_t* obj, lv_part_t part = LV_PART_MAIN) {
  return lv_obj_get_style_text_font(obj, part);
}

bool lvl_is(const lv_obj_t* obj, const lv_obj_class_t* class_p) { return lv_obj_has_class(obj, class_p); }

// Both corners of an area belong to it, hence the added 1: x1 = 10 and x2 = 19 make a width of 10.
lv_coord_t lvl_width(const lv_area_t& a) { return static_cast<lv_coord_t>(a.x2 - a.x1 + 1); }
lv_coord_t lvl_height(const lv_area_t& a) { return static_cast<lv_coord_t>(a.y2 - a.y1 + 1); }

// Children left out here add nothing to the content size and take no flex slot. Those that are not
// hidden are still placed by their alignment in lvl_layout_children.
bool lvl_takes_part_in_layout(const lv_obj_t* child) {
  return !lv_obj_has_flag_any(child, LV_OBJ_FLAG_HIDDEN | LV_OBJ_FLAG_IGNORE_LAYOUT | LV_OBJ_FLAG_FLOATING);
}

// Border and padding between an object's edge and its content.
struct LvInsets {
  lv_coord_t left, right, top, bottom;
};
// The border takes room just on the sides where it is drawn. With a border of 2 on the bottom side
// alone and paddings of 10, the insets are 10, 10, 10 and 12.
LvInsets lvl_insets(const lv_obj_t* obj) {
  const lv_coord_t border = lvl_num(obj, LV_STYLE_BORDER_WIDTH);
  const lv_border_side_t side = static_cast<lv_border_side_t>(lvl_num(obj, LV_STYLE_BORDER_SIDE));
  auto b = [&](lv_border_side_t s) { return (side & s) ? border : lv_coord_t(0); };
  return {static_cast<lv_coord_t>(lvl_num(obj, LV_STYLE_PAD_LEFT) + b(LV_BORDER_SIDE_LEFT)),
          static_cast<lv_coord_t>(lvl_num(obj, LV_STYLE_PAD_RIGHT) + b(LV_BORDER_SIDE_RIGHT)),
          static_cast<lv_coord_t>(lvl_num(obj, LV_STYLE_PAD_TOP) + b(LV_BORDER_SIDE_TOP)),
          static_cast<lv_coord_t>(lvl_num(obj, LV_STYLE_PAD_BOTTOM) + b(LV_BORDER_SIDE_BOTTOM))};
}

// Declared ahead because it and lvl_content_size call each other: a content-sized parent measures
// its children, which may be content-sized themselves.
lv_coord_t lvl_size(const lv_obj_t* obj, LvAxis axis, lv_coord_t parent_content);

// The size an object's content asks for along an axis, borders and paddings
// included; `width` is the object's width when known (text wraps at it).
lv_coord_t lvl_content_size(const lv_obj_t* obj, LvAxis axis, lv_coord_t width) {
  const LvInsets in = lvl_insets(obj);
  const lv_coord_t pads = axis == LvAxis::X ? in.left + in.right : in.top + in.bottom;
  const lv_coord_t letter_space = lvl_num(obj, LV_STYLE_TEXT_LETTER_SPACE);
  const lv_coord_t line_space = lvl_num(obj, LV_STYLE_TEXT_LINE_SPACE);
  lv_point_t text{0, 0};
  // A width of 0 means not known yet, and the text is then measured without wrapping. A width of
  // 200 with insets of 10 on both sides wraps at 180.
  const lv_coord_t wrap = width > 0 ? static_cast<lv_coord_t>(width - in.left - in.right) : LV_COORD_MAX;

  // Widgets with content of their own are measured in these branches and return early; what
  // remains is measured by its children.
  if (auto* label = dynamic_cast<const lv_label_t*>(obj)) {
    lv_txt_get_size(&text, label->text.c_str(), lvl_font(obj), letter_space, line_space,
                    label->long_mode == LV_LABEL_LONG_WRAP ? wrap : LV_COORD_MAX);
    return static_cast<lv_coord_t>((axis == LvAxis::X ? text.x : text.y) + pads);
  }
  if (auto* ta = dynamic_cast<const lv_textarea_t*>(obj)) {
    const std::string& shown = ta->text.empty() ? ta->placeholder : ta->text;
    lv_txt_get_size(&text, shown.c_str(), lvl_font(obj), letter_space, line_space, ta->one_line ? LV_COORD_MAX : wrap);
    // lv_txt_get_size gives a height of 0 for an empty string, so an empty text area is given one
    // line to keep it from collapsing to its insets.
    if (ta->one_line || shown.empty()) text.y = lv_font_get_line_height(lvl_font(obj));
    // A label set at the right end (an IO's units) gets room of its own
    // after the text, or the two would be drawn over each other.
    lv_coord_t beside = 0;
    if (axis == LvAxis::X)
      for (const lv_obj_t* child : obj->children)
        if (dynamic_cast<const lv_label_t*>(child) && lvl_num(child, LV_STYLE_ALIGN) == LV_ALIGN_RIGHT_MID)
          beside = std::max<lv_coord_t>(beside, static_cast<lv_coord_t>(lvl_size(child, axis, 0) + kUnitsGap));
    return static_cast<lv_coord_t>((axis == LvAxis::X ? text.x + 2 + beside : text.y) + pads);
  }
  // The tick box is a square with the line height as its side, so the width is box, column gap and
  // text, and the height is the larger of box and text.
  if (auto* cb = dynamic_cast<const lv_checkbox_t*>(obj)) {
    const lv_coord_t box = lv_font_get_line_height(lvl_font(obj));
    lv_txt_get_size(&text, cb->text.c_str(), lvl_font(obj), letter_space, line_space, LV_COORD_MAX);
    if (axis == LvAxis::Y) return static_cast<lv_coord_t>(std::max(box, text.y) + pads);
    return static_cast<lv_coord_t>(box + lvl_num(obj, LV_STYLE_PAD_COLUMN) + text.x + pads);
  }
  if (auto* img = dynamic_cast<const lv_img_t*>(obj)) {
    if (img->src_type == LV_IMG_SRC_VARIABLE && img->src) {
      auto* dsc = static_cast<const lv_img_dsc_t*>(img->src);
      return static_cast<lv_coord_t>((axis == LvAxis::X ? dsc->header.w : dsc->header.h) + pads);
    }
    if (img->src_type == LV_IMG_SRC_SYMBOL) {
      lv_txt_get_size(&text, img->src_text.c_str(), lvl_font(obj), letter_space, line_space, LV_COORD_MAX);
      return static_cast<lv_coord_t>((axis == LvAxis::X ? text.x : text.y) + pads);
    }
    // An image with neither a variable source nor a symbol has no known size and keeps just its
    // insets.
    return pads;
  }

  // Children: side by side in a flex track, else their farthest edge.
  const bool flex = lvl_num(obj, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX;
  const auto flow = static_cast<lv_flex_flow_t>(lvl_num(obj, LV_STYLE_FLEX_FLOW));
  const bool row = !(flow & _LV_FLEX_COLUMN);
  // True when the measured axis is the one the items follow: X in a row, Y in a column. Sizes then
  // add up; otherwise the largest one decides.
  const bool along = (axis == LvAxis::X) == row;
  const lv_coord_t gap = lvl_num(obj, row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
  lv_coord_t extent = 0;
  int items = 0;
  for (const lv_obj_t* child : obj->children) {
    if (!lvl_takes_part_in_layout(child)) continue;
    // The parent's size is what is being worked out, so children are measured against 0. A
    // percentage child thus counts as 0, which avoids a circular dependency.
    const lv_coord_t size = lvl_size(child, axis, 0);
    if (flex && along) {
      // The gap goes before each item but the first: items of 50 and 30 with a gap of 10 need 90.
      extent = static_cast<lv_coord_t>(extent + size + (items ? gap : 0));
    } else {
      const lv_coord_t offset = flex ? 0 : lvl_num(child, axis == LvAxis::X ? LV_STYLE_X : LV_STYLE_Y);
      extent = std::max<lv_coord_t>(extent, static_cast<lv_coord_t>(offset + size));
    }
    ++items;
  }
  return static_cast<lv_coord_t>(extent + pads);
}

// Turns a percentage into pixels and returns other values unchanged: 50% of 200 gives 100.
// Negative percentages are stored as numbers above 1000, so 1010 stands for -10% and gives -20.
lv_coord_t lvl_resolve(lv_coord_t v, lv_coord_t parent_content) {
  if (LV_COORD_IS_PCT(v)) {
    int pct = v & ~_LV_COORD_TYPE_SPEC;
    if (pct > 1000) pct = 1000 - pct;
    return static_cast<lv_coord_t>(parent_content * pct / 100);
  }
  return v;
}

// An object's width or height in a parent whose content has that size.
lv_coord_t lvl_size(const lv_obj_t* obj, LvAxis axis, lv_coord_t parent_content) {
  const bool x = axis == LvAxis::X;
  const lv_coord_t style = lvl_num(obj, x ? LV_STYLE_WIDTH : LV_STYLE_HEIGHT);
  lv_coord_t size;
  if (style == LV_SIZE_CONTENT) {
    lv_coord_t width = 0;
    // The height of wrapped text depends on the width, so the width is settled before the content
    // is measured.
    if (!x) {
      const lv_coord_t w = lvl_num(obj, LV_STYLE_WIDTH);
      width = w == LV_SIZE_CONTENT ? 0 : lvl_resolve(w, parent_content);
      // parent_content is a height here, so a percentage width is read from the coordinates of the
      // last layout once there is one.
      if (obj->laid_out && LV_COORD_IS_PCT(w)) width = lvl_width(obj->coords);
    }
    size = lvl_content_size(obj, axis, width);
  } else {
    size = lvl_resolve(style, parent_content);
  }
  const lv_coord_t min = lvl_resolve(lvl_num(obj, x ? LV_STYLE_MIN_WIDTH : LV_STYLE_MIN_HEIGHT), parent_content);
  const lv_coord_t max = lvl_resolve(lvl_num(obj, x ? LV_STYLE_MAX_WIDTH : LV_STYLE_MAX_HEIGHT), parent_content);
  // The maximum is applied before the minimum, so the minimum wins when they conflict: size 50,
  // maximum 40 and minimum 60 give 60.
  size = std::min(size, max);
  size = std::max(size, min);
  return std::max<lv_coord_t>(size, 0);
}

// The area children are laid out in, in screen coordinates. It is read from obj->coords, so the
// object must have been placed before.
lv_area_t lvl_content_area(const lv_obj_t* obj) {
  const LvInsets in = lvl_insets(obj);
  return lv_area_t{static_cast<lv_coord_t>(obj->coords.x1 + in.left), static_cast<lv_coord_t>(obj->coords.y1 + in.top),
                   static_cast<lv_coord_t>(obj->coords.x2 - in.right),
                   static_cast<lv_coord_t>(obj->coords.y2 - in.bottom)};
}

// Puts the object at its new place; a move or a change of size redraws the
// old and the new area.
void lvl_place(lv_obj_t* obj, lv_area_t area) {
  lv_disp_t* disp = lv_obj_get_disp(obj);
  const bool moved = !obj->laid_out || std::memcmp(&obj->coords, &area, sizeof area) != 0;
  // This must come before coords is overwritten, because obj_draw_area reads the old position from
  // it. An object never laid out has no old area to clear.
  if (moved && obj->laid_out && disp) lv_private::inv_area(disp, lv_private::obj_draw_area(obj));
  obj->coords = area;
  obj->laid_out = true;
  if ((moved || obj->dirty) && disp) lv_private::inv_area(disp, lv_private::obj_draw_area(obj));
  obj->dirty = false;
}

void lvl_layout_children(lv_obj_t* obj);

// Works out the areas of the flex items without placing them, so that the caller can still shift
// them. Items are measured and broken into tracks, growing items get their share, then the tracks
// are positioned across and the items along the main axis.
void lvl_flex(lv_obj_t* obj, const lv_area_t& content, std::vector<std::pair<lv_obj_t*, lv_area_t>>& placed) {
  const auto flow = static_cast<lv_flex_flow_t>(lvl_num(obj, LV_STYLE_FLEX_FLOW));
  // Main means the direction the items follow, cross the direction at right angles to it; in a row
  // these are X and Y, in a column Y and X.
  const bool row = !(flow & _LV_FLEX_COLUMN), wrap = flow & _LV_FLEX_WRAP, reverse = flow & _LV_FLEX_REVERSE;
  const auto main_place = static_cast<lv_flex_align_t>(lvl_num(obj, LV_STYLE_FLEX_MAIN_PLACE));
  const auto cross_place = static_cast<lv_flex_align_t>(lvl_num(obj, LV_STYLE_FLEX_CROSS_PLACE));
  const auto track_place = static_cast<lv_flex_align_t>(lvl_num(obj, LV_STYLE_FLEX_TRACK_PLACE));
  const lv_coord_t main_size = row ? lvl_width(content) : lvl_height(content);
  const lv_coord_t cross_size = row ? lvl_height(content) : lvl_width(content);
  const lv_coord_t gap = lvl_num(obj, row ? LV_STYLE_PAD_COLUMN : LV_STYLE_PAD_ROW);
  const lv_coord_t track_gap = lvl_num(obj, row ? LV_STYLE_PAD_ROW : LV_STYLE_PAD_COLUMN);

  struct Item {
    lv_obj_t* obj;
    lv_coord_t main, cross;
    uint8_t grow;
  };
  // Starting with one empty track keeps tracks.back() valid and the track count at 1 or more, even
  // without children.
  std::vector<std::vector<Item>> tracks(1);
  lv_coord_t used = 0;
  for (lv_obj_t* child : obj->children) {
    if (!lvl_takes_part_in_layout(child)) continue;
    Item item{child, lvl_size(child, row ? LvAxis::X : LvAxis::Y, main_size),
              lvl_size(child, row ? LvAxis::Y : LvAxis::X, cross_size),
              static_cast<uint8_t>(lvl_num(child, LV_STYLE_FLEX_GROW))};
    // A growing item has no length of its own while tracks are broken; its share is worked out
    // once the track is complete.
    if (item.grow) item.main = 0;
    // An item longer than the track still goes into an empty one, so no empty track is left before
    // it. With a main size of 100, a gap of 10 and items of 40, 40 and 30, the first two use 90
    // and the third starts a new track.
    if (wrap && !tracks.back().empty() && used + gap + item.main > main_size) {
      tracks.emplace_back();
      used = 0;
    }
    used = static_cast<lv_coord_t>(used + (tracks.back().empty() ? 0 : gap) + item.main);
    tracks.back().push_back(item);
  }

  std::vector<lv_coord_t> track_cross;
  lv_coord_t total_cross = 0;
  for (auto& track : tracks) {
    // Growing items share what the others leave.
    lv_coord_t fixed = 0, grow = 0;
    for (auto& item : track) {
      fixed = static_cast<lv_coord_t>(fixed + item.main);
      grow = static_cast<lv_coord_t>(grow + item.grow);
    }
    fixed = static_cast<lv_coord_t>(fixed + gap * (track.empty() ? 0 : track.size() - 1));
    if (grow > 0) {
      // Growing items still count as 0 in fixed, so free is what the others and the gaps leave.
      // With 140 free and grow factors 1 and 2 the items get 46 and 93; the division rounds down
      // and the odd pixel stays free.
      lv_coord_t free = std::max<lv_coord_t>(0, static_cast<lv_coord_t>(main_size - fixed));
      for (auto& item : track)
        if (item.grow) item.main = static_cast<lv_coord_t>(free * item.grow / grow);
    }
    lv_coord_t cross = 0;
    for (auto& item : track) cross = std::max(cross, item.cross);
    track_cross.push_back(cross);
    total_cross = static_cast<lv_coord_t>(total_cross + cross);
  }
  total_cross = static_cast<lv_coord_t>(total_cross + track_gap * (tracks.size() - 1));
  // A single track without wrapping spans the whole cross size.
  if (!wrap && tracks.size() == 1) {
    // This lets cross_place align items within the full height of a row or width of a column. It
    // also leaves cross_free at 0, so track_place has no effect without wrapping.
    track_cross[0] = cross_size;
    total_cross = cross_size;
  }

  lv_coord_t cross_pos = 0;
  const lv_coord_t cross_free = static_cast<lv_coord_t>(cross_size - total_cross);
  // track_place moves the tracks as one block; their spacing stays track_gap.
  if (track_place == LV_FLEX_ALIGN_CENTER) cross_pos = static_cast<lv_coord_t>(cross_free / 2);
  else if (track_place == LV_FLEX_ALIGN_END) cross_pos = cross_free;

  for (std::size_t t = 0; t < tracks.size(); ++t) {
    auto& track = tracks[t];
    // Reversing happens after the tracks are filled, so it changes the order within a track but
    // not which items share it or the order of the tracks.
    if (reverse) std::reverse(track.begin(), track.end());
    lv_coord_t used_main = 0;
    for (auto& item : track) used_main = static_cast<lv_coord_t>(used_main + item.main);
    // A signed count keeps n - 1 from wrapping round for an empty track.
    const int n = static_cast<int>(track.size());
    // Measured again because growing items now have their length. It is negative when the items
    // overflow the track, which is why the cases below clamp it at 0.
    const lv_coord_t free = static_cast<lv_coord_t>(main_size - used_main - gap * std::max(0, n - 1));
    lv_coord_t pos = 0, extra = 0;
    switch (main_place) {
      // Items longer than their track start at its beginning: centred or
      // pushed to the end they would lose their first lines above the top,
      // where no scrolling brings them back.
      case LV_FLEX_ALIGN_END: pos = std::max<lv_coord_t>(0, free); break;
      case LV_FLEX_ALIGN_CENTER: pos = static_cast<lv_coord_t>(std::max<lv_coord_t>(0, free) / 2); break;
      // There are n + 1 equal spaces, the outer ones included: 100 free pixels and 3 items give 25
      // before, between and after.
      case LV_FLEX_ALIGN_SPACE_EVENLY:
        extra = static_cast<lv_coord_t>(std::max<int>(0, free) / (n + 1));
        pos = extra;
        break;
      // Each item gets an equal share with half of it in front: 100 free pixels and 3 items give
      // 33 per item and a start at 16.
      case LV_FLEX_ALIGN_SPACE_AROUND:
        extra = static_cast<lv_coord_t>(n ? std::max<int>(0, free) / n : 0);
        pos = static_cast<lv_coord_t>(extra / 2);
        break;
      // The first item stays at the start and the rest is split between neighbours: 100 free
      // pixels and 3 items give 50 twice. A single item has no neighbour, hence the check before
      // dividing.
      case LV_FLEX_ALIGN_SPACE_BETWEEN:
        extra = static_cast<lv_coord_t>(n > 1 ? std::max<int>(0, free) / (n - 1) : 0);
        break;
      default: break;
    }
    for (auto& item : track) {
      lv_coord_t cross_offset = 0;
      // Aligns the item within its own track: an item of 20 in a track of 40 is moved by 10 when
      // centred and by 20 at the end.
      if (cross_place == LV_FLEX_ALIGN_CENTER) cross_offset = static_cast<lv_coord_t>((track_cross[t] - item.cross) / 2);
      else if (cross_place == LV_FLEX_ALIGN_END) cross_offset = static_cast<lv_coord_t>(track_cross[t] - item.cross);
      const lv_coord_t m = static_cast<lv_coord_t>((row ? content.x1 : content.y1) + pos);
      const lv_coord_t c = static_cast<lv_coord_t>((row ? content.y1 : content.x1) + cross_pos + cross_offset);
      // The X and Y styles nudge an item from its flex position. They do not enter pos, so its
      // neighbours stay where they are.
      const lv_coord_t tx = lvl_num(item.obj, LV_STYLE_X), ty = lvl_num(item.obj, LV_STYLE_Y);
      lv_area_t area;
      if (row)
        area = {static_cast<lv_coord_t>(m + tx), static_cast<lv_coord_t>(c + ty),
                static_cast<lv_coord_t>(m + tx + item.main - 1), static_cast<lv_coord_t>(c + ty + item.cross - 1)};
      else
        area = {static_cast<lv_coord_t>(c + tx), static_cast<lv_coord_t>(m + ty),
                static_cast<lv_coord_t>(c + tx + item.cross - 1), static_cast<lv_coord_t>(m + ty + item.main - 1)};
      placed.emplace_back(item.obj, area);
      // extra comes on top of the gap, which was already taken off when free was computed.
      pos = static_cast<lv_coord_t>(pos + item.main + gap + extra);
    }
    cross_pos = static_cast<lv_coord_t>(cross_pos + track_cross[t] + track_gap);
  }
}

// Places a child outside the flex flow: its alignment picks a base position in the content and the
// X and Y styles are added to it. A child of 50 aligned top right in a content 200 wide starts at
// 150, and an X of -10 moves it to 140. Percentage offsets refer to the parent's content.
lv_area_t lvl_aligned(lv_obj_t* child, const lv_area_t& content) {
  const lv_coord_t cw = lvl_width(content), ch = lvl_height(content);
  const lv_coord_t w = lvl_size(child, LvAxis::X, cw), h = lvl_size(child, LvAxis::Y, ch);
  const lv_coord_t ox = lvl_resolve(lvl_num(child, LV_STYLE_X), cw), oy = lvl_resolve(lvl_num(child, LV_STYLE_Y), ch);
  lv_coord_t x = 0, y = 0;
  switch (lvl_num(child, LV_STYLE_ALIGN)) {
    case LV_ALIGN_TOP_MID: x = static_cast<lv_coord_t>((cw - w) / 2); break;
    case LV_ALIGN_TOP_RIGHT: x = static_cast<lv_coord_t>(cw - w); break;
    case LV_ALIGN_BOTTOM_LEFT: y = static_cast<lv_coord_t>(ch - h); break;
    case LV_ALIGN_BOTTOM_MID: x = static_cast<lv_coord_t>((cw - w) / 2); y = static_cast<lv_coord_t>(ch - h); break;
    case LV_ALIGN_BOTTOM_RIGHT: x = static_cast<lv_coord_t>(cw - w); y = static_cast<lv_coord_t>(ch - h); break;
    case LV_ALIGN_LEFT_MID: y = static_cast<lv_coord_t>((ch - h) / 2); break;
    case LV_ALIGN_RIGHT_MID: x = static_cast<lv_coord_t>(cw - w); y = static_cast<lv_coord_t>((ch - h) / 2); break;
    case LV_ALIGN_CENTER: x = static_cast<lv_coord_t>((cw - w) / 2); y = static_cast<lv_coord_t>((ch - h) / 2); break;
    // Other alignments keep x and y at 0, the top left corner of the content.
    default: break;
  }
  const lv_coord_t x1 = static_cast<lv_coord_t>(content.x1 + x + ox), y1 = static_cast<lv_coord_t>(content.y1 + y + oy);
  return lv_area_t{x1, y1, static_cast<lv_coord_t>(x1 + w - 1), static_cast<lv_coord_t>(y1 + h - 1)};
}

// Lays out the subtree from the top down. The areas are collected first and applied at the end, so
// that the tab view shift is part of the one move that lvl_place sees and invalidates.
void lvl_layout_children(lv_obj_t* obj) {
  const lv_area_t content = lvl_content_area(obj);
  std::vector<std::pair<lv_obj_t*, lv_area_t>> placed;
  if (lvl_num(obj, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX) lvl_flex(obj, content, placed);
  for (lv_obj_t* child : obj->children) {
    // Hidden children, and with them their subtrees, keep the coordinates they had.
    if (lv_obj_has_flag(child, LV_OBJ_FLAG_HIDDEN)) continue;
    // lvl_flex has already given these an area; floating children and those ignoring the layout go
    // on to be aligned.
    if (lvl_num(obj, LV_STYLE_LAYOUT) == LV_LAYOUT_FLEX && lvl_takes_part_in_layout(child)) continue;
    placed.emplace_back(child, lvl_aligned(child, content));
  }
  // A tab view's content shows the current page where the first one would be.
  if (obj->parent && lvl_is(obj->parent, &lv_tabview_class) && lv_obj_get_index(obj) == 1) {
    const uint16_t current = lv_tabview_get_tab_act(obj->parent);
    if (current < obj->children.size()) {
      lv_obj_t* page = obj->children[current];
      // All pages move by the same distance, so they keep their order. With the content at 0 and
      // the current page at 480, dx is -480: that page lands at 0 and the one before it at -480. A
      // hidden current page is not in the list, and nothing is shifted.
      for (auto& [child, area] : placed) {
        if (child != page) continue;
        // The distances are taken before the loop because area refers to an entry that the loop
        // itself changes.
        const lv_coord_t dx = static_cast<lv_coord_t>(content.x1 - area.x1), dy = static_cast<lv_coord_t>(content.y1 - area.y1);
        for (auto& entry : placed) {
          entry.second.x1 += dx, entry.second.x2 += dx;
          entry.second.y1 += dy, entry.second.y2 += dy;
        }
        break;
      }
    }
  }
  for (auto& [child, area] : placed) {
    // The child is placed before its own children, whose content area is derived from its new
    // coordinates.
    lvl_place(child, area);
    lvl_layout_children(child);
  }
}

}  // namespace

namespace lv_private {

// Cuts the area to the display and queues it. The last column is hor_res - 1, since corners are
// inclusive.
void inv_area(lv_disp_t* disp, const lv_area_t& area) {
  if (!disp || !disp->driver) return;
  lv_area_t clipped{std::max<lv_coord_t>(area.x1, 0), std::max<lv_coord_t>(area.y1, 0),
                    std::min<lv_coord_t>(area.x2, static_cast<lv_coord_t>(disp->driver->hor_res - 1)),
                    std::min<lv_coord_t>(area.y2, static_cast<lv_coord_t>(disp->driver->ver_res - 1))};
  // Areas wholly outside the display, such as those of tab pages shifted off it, come out inverted
  // and are dropped.
  if (clipped.x1 > clipped.x2 || clipped.y1 > clipped.y2) return;
  disp->inv_areas.push_back(clipped);
}

// The outline lies outside the coordinates, so the area to redraw is larger than the object: a
// width of 2 and a pad of 3 add 5 on each side. Without this, a moved object would leave traces of
// its outline.
lv_area_t obj_draw_area(const lv_obj_t* obj) {
  lv_area_t area = obj->coords;
  const lv_coord_t outline = lvl_num(obj, LV_STYLE_OUTLINE_WIDTH);
  if (outline > 0) {
    const lv_coord_t grow = static_cast<lv_coord_t>(outline + std::max<lv_coord_t>(0, lvl_num(obj, LV_STYLE_OUTLINE_PAD)));
    area.x1 -= grow, area.y1 -= grow, area.x2 += grow, area.y2 += grow;
  }
  return area;
}

}  // namespace lv_private

// Whichever object is passed, the whole screen it belongs to is laid out, since its size may
// depend on its ancestors and may affect its siblings.
void lv_obj_update_layout(const lv_obj_t* obj) {
  lv_obj_t* scr = lv_obj_get_screen(obj);
  if (!scr) return;
  lv_disp_t* disp = scr->disp;
  lv_coord_t w = lvl_num(scr, LV_STYLE_WIDTH), h = lvl_num(scr, LV_STYLE_HEIGHT);
  if (disp && disp->driver) {
    // A screen has no parent to measure against, so content and percentage sizes become the
    // display's resolution.
    if (w == LV_SIZE_CONTENT || LV_COORD_IS_PCT(w)) w = disp->driver->hor_res;
    if (h == LV_SIZE_CONTENT || LV_COORD_IS_PCT(h)) h = disp->driver->ver_res;
  }
  lvl_place(scr, lv_area_t{0, 0, static_cast<lv_coord_t>(w - 1), static_cast<lv_coord_t>(h - 1)});
  lvl_layout_children(scr);
}

// ---------------------------------------------------------------------------
// Text lines

namespace lv_private {

// Splits text into lines at line breaks and, where max_width is exceeded, at spaces or inside a
// word. Lines are byte offsets into text with end exclusive, and their widths leave out the
// spacing after the last letter. An empty string gives one empty line, and a line break at the end
// is followed by one.
std::vector<TextLine> text_lines(const char* text, const lv_font_t* font, lv_coord_t letter_space,
                                 lv_coord_t max_width) {
  std::vector<TextLine> lines;
  if (!text) return lines;
  const std::size_t length = std::strlen(text);
  // A letter without a glyph keeps the zeroed descriptor and so advances by the letter spacing
  // alone.
  auto advance = [&](uint32_t letter) -> lv_coord_t {
    lv_font_glyph_dsc_t dsc{};
    lv_font_get_glyph_dsc(font, &dsc, letter, 0);
    return static_cast<lv_coord_t>(dsc.adv_w + letter_space);
  };
  std::size_t begin = 0;
  while (true) {
    std::size_t offset = begin, last_space = std::string::npos;
    lv_coord_t width = 0, width_at_space = 0;
    std::size_t end = length;
    bool wrapped = false;
    while (offset < length) {
      // utf8_next moves offset past the letter, so its first byte is remembered here for cutting
      // the line in front of it.
      const std::size_t here = offset;
      const uint32_t letter = utf8_next(text, offset);
      if (letter == '\n') {
        end = here;
        break;
      }
      const lv_coord_t adv = advance(letter);
      // No spacing is drawn after the last letter, so it is not held against the limit. The second
      // condition keeps at least one letter on a line; without it a letter wider than max_width
      // would stop the loop from advancing.
      if (width + adv - letter_space > max_width && here > begin) {
        wrapped = true;
        // The line goes back to its last space. With letters 10 wide and a limit of 35, "ab cd"
        // overflows at c, so the line ends at the space with a width of 20 and the next begins at
        // c.
        if (last_space != std::string::npos) {
          end = last_space;
          width = width_at_space;
        } else {
          end = here;
        }
        break;
      }
      if (letter == ' ') {
        last_space = here;
        // Taken before the space is added, so a line broken here does not count it.
        width_at_space = width;
      }
      width = static_cast<lv_coord_t>(width + adv);
    }
    // The text ran out without a break. Comparing end matters for a line break as the last byte:
    // offset has reached length there too, but one more empty line must follow.
    if (offset >= length && !wrapped && end == length) {
      lines.push_back({begin, length, static_cast<lv_coord_t>(width > 0 ? width - letter_space : 0)});
      break;
    }
    lines.push_back({begin, end, static_cast<lv_coord_t>(width > 0 ? width - letter_space : 0)});
    begin = end + 1;  // past the line break or the space
    // Nothing is skipped when the cut falls inside a word, or its next letter would be lost.
    if (wrapped && text[end] != ' ') begin = end;  // a word cut in two
    if (begin > length) break;
  }
  return lines;
}

}  // namespace lv_private

// Gives the widest line and the height of all lines. LV_COORD_MAX as max_width in practice leaves
// line breaks as the places where text is split.
void lv_txt_get_size(lv_point_t* size_res, const char* text, const lv_font_t* font, lv_coord_t letter_space,
                     lv_coord_t line_space, lv_coord_t max_width) {
  if (!size_res) return;
  *size_res = {0, 0};
  // Empty text measures 0 by 0, although text_lines would report one line for it.
  if (!text || !font || !*text) return;
  auto lines = lv_private::text_lines(text, font, letter_space, max_width);
  for (auto& line : lines) size_res->x = std::max(size_res->x, line.width);
  // Line spacing goes between lines, not after the last: 3 lines of 16 with a spacing of 4 are 56
  // high.
  size_res->y = static_cast<lv_coord_t>(lines.size() * font->line_height + (lines.size() - 1) * line_space);
}
