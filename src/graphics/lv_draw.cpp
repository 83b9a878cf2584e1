// The software renderer of the retained-mode object layer and the display
// refresh: the invalid areas of the active screen are merged, each is drawn
// into the draw buffer (its pixels packed line by line, red, green, blue,
// alpha in memory) and handed to the display's flush callback.
//
// Drawn: backgrounds with radius and opacity, borders per side, outlines,
// text from the packaged fonts, images of 32-bit pixels and symbols, and the
// widgets' own parts. Not drawn: shadows, scroll bars, rotated images.

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

using lv_private::state;

namespace {

// Where a refresh draws: the buffer holds `area`, packed with its width as
// stride; nothing outside `clip` is touched.
struct LvDrawCtx {
  // The first element is the pixel at the top left corner of `area`, so every position is given in
  // display coordinates and translated by lvd_px.
  lv_color_t* buf;
  lv_area_t area;
  // Must lie inside `area`, because lvd_px does no bounds check. The refresh starts with both
  // equal, and nested contexts are made by intersecting, which can only narrow it.
  lv_area_t clip;
};

// Both corners belong to an area, so 0..9 and 9..20 share one column. On false, `out` has been
// written all the same and holds an inverted area that must not be drawn.
bool lvd_intersect(const lv_area_t& a, const lv_area_t& b, lv_area_t& out) {
  out = {std::max(a.x1, b.x1), std::max(a.y1, b.y1), std::min(a.x2, b.x2), std::min(a.y2, b.y2)};
  return out.x1 <= out.x2 && out.y1 <= out.y2;
}

// Counts pixels with both corners included: 0..9 by 0..4 gives 50. The product is taken in 64 bits
// because the areas compared in lvd_join can be large.
int64_t lvd_size(const lv_area_t& a) { return int64_t(a.x2 - a.x1 + 1) * (a.y2 - a.y1 + 1); }

// Mixes `src` over `dst` with weight `opa` out of 255, where 127 is added to round to the nearest
// value. Source 200 over 100 at 128 gives (25600 + 12700 + 127) / 255 = 150. A touched pixel ends
// up opaque; at opacity 0 the pixel, its alpha included, is left as it was.
inline void lvd_blend(lv_color_t& dst, lv_color_t src, unsigned opa) {
  if (opa >= 255) {
    dst = src;
    dst.ch.alpha = 0xFF;
    return;
  }
  if (opa == 0) return;
  const unsigned inv = 255 - opa;
  dst.ch.red = static_cast<uint8_t>((src.ch.red * opa + dst.ch.red * inv + 127) / 255);
  dst.ch.green = static_cast<uint8_t>((src.ch.green * opa + dst.ch.green * inv + 127) / 255);
  dst.ch.blue = static_cast<uint8_t>((src.ch.blue * opa + dst.ch.blue * inv + 127) / 255);
  dst.ch.alpha = 0xFF;
}

// The stride is the width of `area`, not that of the clip. Callers must pass a point inside
// `area`, which they ensure by looping over an intersection with the clip.
inline lv_color_t* lvd_px(const LvDrawCtx& ctx, int x, int y) {
  return ctx.buf + (y - ctx.area.y1) * (ctx.area.x2 - ctx.area.x1 + 1) + (x - ctx.area.x1);
}

// Coverage (0..255) of the pixel (x, y) by a rectangle with rounded corners.
inline unsigned lvd_round_cover(const lv_area_t& a, int r, int x, int y) {
  // An inverted rectangle contains no pixel, so this test answers 0 for it everywhere. lvd_ring
  // relies on that when a border is thicker than half its box.
  if (x < a.x1 || x > a.x2 || y < a.y1 || y > a.y2) return 0;
  if (r <= 0) return 255;
  int cx, cy;
  // Only pixels in one of the four corner squares get past these two choices; in the straight
  // parts the coverage is full without computing a root.
  if (x < a.x1 + r) cx = a.x1 + r;
  else if (x > a.x2 - r) cx = a.x2 - r;
  else return 255;
  if (y < a.y1 + r) cy = a.y1 + r;
  else if (y > a.y2 - r) cy = a.y2 - r;
  else return 255;
  // Distance from the corner circle's centre (at the pixel grid's centre).
  const double dx = (x + 0.5) - (cx + (x < cx ? 0.0 : 1.0));
  // The added 1.0 puts the centre on the far edge of its pixel for the right and bottom corners,
  // which keeps them mirror images of the left and top ones. With x from 0 to 19 and radius 10,
  // both sides get the centre 10.
  const double dy = (y + 0.5) - (cy + (y < cy ? 0.0 : 1.0));
  const double d = std::sqrt(dx * dx + dy * dy);
  // Gives a soft edge one pixel wide along the circle. For radius 10 with the corner at 0,0, pixel
  // (2,3) has dx -7.5 and dy -6.5, a distance of about 9.92 and a cover of about 0.575, which
  // returns 146.
  const double cover = r - d + 0.5;
  if (cover <= 0) return 0;
  if (cover >= 1) return 255;
  return static_cast<unsigned>(cover * 255);
}

// Limits the radius to half the shorter side, so that opposite corner squares never overlap. A 40
// by 20 box with radius 100 gets 10, that is, fully round ends.
int lvd_radius(const lv_area_t& a, lv_coord_t radius) {
  const int half = std::min(a.x2 - a.x1 + 1, a.y2 - a.y1 + 1) / 2;
  return std::clamp<int>(radius, 0, half);
}

// Fills the visible part of `a`. The corners are worked out from the whole of `a` and not from the
// clipped box, so a shape drawn in several bands keeps its rounding across their seams.
void lvd_fill(const LvDrawCtx& ctx, const lv_area_t& a, lv_coord_t radius, lv_color_t color, unsigned opa) {
  lv_area_t box;
  if (opa == 0 || !lvd_intersect(a, ctx.clip, box)) return;
  const int r = lvd_radius(a, radius);
  for (int y = box.y1; y <= box.y2; ++y) {
    lv_color_t* row = lvd_px(ctx, box.x1, y);
    // Decided once per row, since rows between the corners need no coverage and take the plain
    // blend.
    const bool corner_row = y < a.y1 + r || y > a.y2 - r;
    for (int x = box.x1; x <= box.x2; ++x, ++row) {
      if (corner_row && (x < a.x1 + r || x > a.x2 - r))
        lvd_blend(*row, color, lvd_round_cover(a, r, x, y) * opa / 255);
      else
        lvd_blend(*row, color, opa);
    }
  }
}

// The ring between a rounded outer rectangle and a rounded inner one.
void lvd_ring(const LvDrawCtx& ctx, const lv_area_t& outer, int r_out, const lv_area_t& inner, int r_in,
              lv_color_t color, unsigned opa) {
  // The ring is what the outer shape covers and the inner one does not. Walking the outer box
  // alone is enough, because a pixel outside it has coverage 0.
  lv_area_t box;
  if (opa == 0 || !lvd_intersect(outer, ctx.clip, box)) return;
  for (int y = box.y1; y <= box.y2; ++y) {
    const bool inner_row = y >= inner.y1 && y <= inner.y2;
    for (int x = box.x1; x <= box.x2; ++x) {
      // The inner rectangle's middle is never part of the ring.
      if (inner_row && x >= inner.x1 + r_in && x <= inner.x2 - r_in && y >= inner.y1 + r_in && y <= inner.y2 - r_in) {
        // Jumps to the last column of the middle, and the loop's increment then steps past it.
        // This spares the coverage calculation for the large empty part of a frame.
        x = inner.x2 - r_in;
        continue;
      }
      const int out = static_cast<int>(lvd_round_cover(outer, r_out, x, y));
      const int in = static_cast<int>(lvd_round_cover(inner, r_in, x, y));
      // The subtraction keeps both edges smooth: a pixel fully inside the outer shape and covered
      // 100 by the inner one gets 155. The floor of 0 handles pixels which the inner shape covers
      // more than the outer.
      const int cover = std::max(0, out - in);
      if (cover) lvd_blend(*lvd_px(ctx, x, y), color, static_cast<unsigned>(cover) * opa / 255);
    }
  }
}

// Combines two opacities in 0..255. A factor of 255 leaves the other unchanged, and 128 with 128
// gives 64, since the division rounds down.
unsigned lvd_mul(unsigned a, unsigned b) { return a * b / 255; }

// Shorthand for the style lookup. The result is a union-like value, so the caller must read the
// member that fits the property: `num`, `color` or `ptr`.
lv_style_value_t lvd_prop(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_state_t st) {
  return lv_private::style_prop(obj, part, prop, st);
}

// A part's colour through the pressed look's darkening.
lv_color_t lvd_color(const lv_obj_t* obj, lv_part_t part, lv_style_prop_t prop, lv_state_t st) {
  // The filter opacity is looked up for the same part and state as the colour, so a pressed button
  // darkens without its neighbours changing. A filter of 0 returns the colour untouched.
  const lv_color_t color = lvd_prop(obj, part, prop, st).color;
  const lv_opa_t filter = static_cast<lv_opa_t>(lvd_prop(obj, part, LV_STYLE_COLOR_FILTER_OPA, st).num);
  return filter ? lv_color_darken(color, filter) : color;
}

// Background, border and outline of a part in a state, over an area.
void lvd_rect(const LvDrawCtx& ctx, const lv_obj_t* obj, lv_part_t part, lv_state_t st, const lv_area_t& a,
              unsigned opa) {
  // Taken as styled, without a limit; lvd_fill and lvd_radius each cut it down to the box they are
  // given.
  const lv_coord_t radius = static_cast<lv_coord_t>(lvd_prop(obj, part, LV_STYLE_RADIUS, st).num);
  const unsigned bg_opa = lvd_mul(static_cast<unsigned>(lvd_prop(obj, part, LV_STYLE_BG_OPA, st).num), opa);
  if (bg_opa) lvd_fill(ctx, a, radius, lvd_color(obj, part, LV_STYLE_BG_COLOR, st), bg_opa);

  // The border comes after the background because it lies within the same area and must cover its
  // edge.
  const int bw = static_cast<int>(lvd_prop(obj, part, LV_STYLE_BORDER_WIDTH, st).num);
  const unsigned border_opa = lvd_mul(static_cast<unsigned>(lvd_prop(obj, part, LV_STYLE_BORDER_OPA, st).num), opa);
  if (bw > 0 && border_opa) {
    const lv_color_t color = lvd_color(obj, part, LV_STYLE_BORDER_COLOR, st);
    const auto side = static_cast<lv_border_side_t>(lvd_prop(obj, part, LV_STYLE_BORDER_SIDE, st).num);
    const int r = lvd_radius(a, radius);
    // A full border follows the rounded corners as a ring; a choice of sides is drawn as straight
    // strips with square ends.
    if ((side & LV_BORDER_SIDE_FULL) == LV_BORDER_SIDE_FULL) {
      // The border grows inwards. If it is thicker than half the box, as with width 6 in a box 10
      // wide, this area is inverted and the ring becomes a solid fill.
      const lv_area_t inner{static_cast<lv_coord_t>(a.x1 + bw), static_cast<lv_coord_t>(a.y1 + bw),
                            static_cast<lv_coord_t>(a.x2 - bw), static_cast<lv_coord_t>(a.y2 - bw)};
      lvd_ring(ctx, a, r, inner, std::max(0, r - bw), color, border_opa);
    } else {
      // Since areas include their last row, a strip of width 2 starting at row 10 ends at 10 + 2 -
      // 1 = 11. The other three sides are measured in the same way.
      if (side & LV_BORDER_SIDE_TOP) lvd_fill(ctx, {a.x1, a.y1, a.x2, static_cast<lv_coord_t>(a.y1 + bw - 1)}, 0, color, border_opa);
      if (side & LV_BORDER_SIDE_BOTTOM) lvd_fill(ctx, {a.x1, static_cast<lv_coord_t>(a.y2 - bw + 1), a.x2, a.y2}, 0, color, border_opa);
      if (side & LV_BORDER_SIDE_LEFT) lvd_fill(ctx, {a.x1, a.y1, static_cast<lv_coord_t>(a.x1 + bw - 1), a.y2}, 0, color, border_opa);
      if (side & LV_BORDER_SIDE_RIGHT) lvd_fill(ctx, {static_cast<lv_coord_t>(a.x2 - bw + 1), a.y1, a.x2, a.y2}, 0, color, border_opa);
    }
  }

  // The outline lies outside `a`, so it shows only as far as the context's clip reaches beyond
  // that area. This is why lvd_obj uses a wider clip for an object's own rectangle than for its
  // contents.
  const int ow = static_cast<int>(lvd_prop(obj, part, LV_STYLE_OUTLINE_WIDTH, st).num);
  const unsigned outline_opa = lvd_mul(static_cast<unsigned>(lvd_prop(obj, part, LV_STYLE_OUTLINE_OPA, st).num), opa);
  if (ow > 0 && outline_opa) {
    const int pad = static_cast<int>(lvd_prop(obj, part, LV_STYLE_OUTLINE_PAD, st).num);
    const lv_area_t inner{static_cast<lv_coord_t>(a.x1 - pad), static_cast<lv_coord_t>(a.y1 - pad),
                          static_cast<lv_coord_t>(a.x2 + pad), static_cast<lv_coord_t>(a.y2 + pad)};
    const lv_area_t outer{static_cast<lv_coord_t>(inner.x1 - ow), static_cast<lv_coord_t>(inner.y1 - ow),
                          static_cast<lv_coord_t>(inner.x2 + ow), static_cast<lv_coord_t>(inner.y2 + ow)};
    // The radii grow with the distance, so the arcs keep a common centre: radius 8 with pad 2 and
    // width 3 gives 10 inside and 13 outside. Radius 0 is kept at 0, which leaves a square box
    // with a square outline.
    const int r_in = radius > 0 ? lvd_radius(inner, static_cast<lv_coord_t>(radius + pad)) : 0;
    lvd_ring(ctx, outer, radius > 0 ? lvd_radius(outer, static_cast<lv_coord_t>(r_in + ow)) : 0, inner, r_in,
             lvd_color(obj, part, LV_STYLE_OUTLINE_COLOR, st), outline_opa);
  }
}

// Text properties resolved once per text, so that the glyph loops do no style lookups. `font` can
// be null and is tested before use; `opa` already contains the opacity handed down from the
// object.
struct LvTextStyle {
  const lv_font_t* font;
  lv_color_t color;
  unsigned opa;
  lv_coord_t letter_space;
  lv_coord_t line_space;
  lv_text_align_t align;
};

LvTextStyle lvd_text_style(const lv_obj_t* obj, lv_part_t part, lv_state_t st, unsigned opa) {
  return {static_cast<const lv_font_t*>(lvd_prop(obj, part, LV_STYLE_TEXT_FONT, st).ptr),
          lvd_color(obj, part, LV_STYLE_TEXT_COLOR, st),
          lvd_mul(static_cast<unsigned>(lvd_prop(obj, part, LV_STYLE_TEXT_OPA, st).num), opa),
          static_cast<lv_coord_t>(lvd_prop(obj, part, LV_STYLE_TEXT_LETTER_SPACE, st).num),
          static_cast<lv_coord_t>(lvd_prop(obj, part, LV_STYLE_TEXT_LINE_SPACE, st).num),
          static_cast<lv_text_align_t>(lvd_prop(obj, part, LV_STYLE_TEXT_ALIGN, st).num)};
}

// Draws one glyph with its origin at `x` on the baseline. It does not move the pen; lvd_text adds
// the advance itself, so a character without a bitmap can still take up room.
void lvd_glyph(const LvDrawCtx& ctx, const lv_font_t* font, uint32_t letter, int x, int baseline, lv_color_t color,
               unsigned opa) {
  lv_font_glyph_dsc_t dsc{};
  if (!lv_font_get_glyph_dsc(font, &dsc, letter, 0)) return;
  const uint8_t* bitmap = lv_font_get_glyph_bitmap(font, letter);
  if (!bitmap) return;
  // A positive ofs_y lifts the glyph above the baseline and a negative one lowers it. With
  // baseline 100, ofs_y -3 and box_h 12 the rows are 91 to 102.
  const lv_area_t box{static_cast<lv_coord_t>(x + dsc.ofs_x), static_cast<lv_coord_t>(baseline - dsc.ofs_y - dsc.box_h),
                      static_cast<lv_coord_t>(x + dsc.ofs_x + dsc.box_w - 1), static_cast<lv_coord_t>(baseline - dsc.ofs_y - 1)};
  lv_area_t vis;
  if (!lvd_intersect(box, ctx.clip, vis)) return;
  for (int y = vis.y1; y <= vis.y2; ++y) {
    // The bitmap holds one coverage byte per pixel in rows of box_w bytes, so a glyph cut by the
    // clip must start its row at the same offset as the visible part.
    const uint8_t* src = bitmap + (y - box.y1) * dsc.box_w + (vis.x1 - box.x1);
    lv_color_t* dst = lvd_px(ctx, vis.x1, y);
    for (int px = vis.x1; px <= vis.x2; ++px, ++src, ++dst)
      if (*src) lvd_blend(*dst, color, opa >= 255 ? *src : *src * opa / 255);
  }
}

// Draws a text in a box: lines wrapped at the box's width when `wrap`,
// each placed by the alignment; vertically centred when `v_center`.
void lvd_text(const LvDrawCtx& ctx, const lv_area_t& box, const char* text, const LvTextStyle& ts, bool wrap,
              bool v_center = false) {
  if (!text || !*text || !ts.font || ts.opa == 0) return;
  lv_area_t clip;
  if (!lvd_intersect(box, ctx.clip, clip)) return;
  // Text is confined to its box as well as to the caller's clip, so a long unwrapped line is cut
  // at the box's edge and does not run into its neighbours.
  LvDrawCtx inner{ctx.buf, ctx.area, clip};
  const lv_coord_t box_w = static_cast<lv_coord_t>(box.x2 - box.x1 + 1);
  // Without wrapping the limit is LV_COORD_MAX, so the width of the box plays no part in splitting
  // the text.
  auto lines = lv_private::text_lines(text, ts.font, ts.letter_space, wrap ? box_w : LV_COORD_MAX);
  const int line_h = ts.font->line_height + ts.line_space;
  int y = box.y1;
  // The spacing after the last line is not part of the block. Two lines of height 16 with spacing
  // 4 measure 2 * 20 - 4 = 36, and in a box of 50 rows they start 7 rows down. Text taller than
  // the box gets a negative offset and is cut evenly at both ends.
  if (v_center) y += ((box.y2 - box.y1 + 1) - (static_cast<int>(lines.size()) * line_h - ts.line_space)) / 2;
  const int ascent = lv_private::font_ascent(ts.font);
  for (auto& line : lines) {
    int x = box.x1;
    if (ts.align == LV_TEXT_ALIGN_CENTER) x += (box_w - line.width) / 2;
    else if (ts.align == LV_TEXT_ALIGN_RIGHT) x += box_w - line.width;
    // Lines outside the clip skip the glyph work but still advance `y` below, or the lines after
    // them would move up.
    if (y + line_h > clip.y1 && y <= clip.y2) {
      // Line limits are byte offsets into the text, while the loop goes by characters: utf8_next
      // decodes one and moves the offset past it.
      std::size_t offset = line.begin;
      while (offset < line.end) {
        const uint32_t letter = lv_private::utf8_next(text, offset);
        lv_font_glyph_dsc_t dsc{};
        lv_font_get_glyph_dsc(ts.font, &dsc, letter, 0);
        lvd_glyph(inner, ts.font, letter, x, y + ascent, ts.color, ts.opa);
        x += dsc.adv_w + ts.letter_space;
      }
    }
    y += line_h;
  }
}

// Bresenham's algorithm in integers, stamping a square of `width` pixels at each step. Both end
// points are drawn, so a line of zero length still gives one dot. From (0,0) to (3,1) it visits
// (0,0), (1,0), (2,1) and (3,1).
void lvd_line(const LvDrawCtx& ctx, int x0, int y0, int x1, int y1, int width, lv_color_t color, unsigned opa) {
  const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  // An even width cannot be centred and extends one pixel further right and down: width 2 covers
  // x0 and x0 + 1, while width 3 covers x0 - 1 to x0 + 1.
  const int half = (width - 1) / 2;
  while (true) {
    const lv_area_t dot{static_cast<lv_coord_t>(x0 - half), static_cast<lv_coord_t>(y0 - half),
                        static_cast<lv_coord_t>(x0 - half + width - 1), static_cast<lv_coord_t>(y0 - half + width - 1)};
    lv_area_t vis;
    if (lvd_intersect(dot, ctx.clip, vis))
      for (int y = vis.y1; y <= vis.y2; ++y)
        for (int x = vis.x1; x <= vis.x2; ++x) lvd_blend(*lvd_px(ctx, x, y), color, opa);
    if (x0 == x1 && y0 == y1) break;
    // Taken once before the two tests, because the first of them changes `err`. Both may hold in
    // the same round, which makes a diagonal step.
    const int e2 = 2 * err;
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

// The area left for contents, in display coordinates. A border takes up room only on the sides
// where it is drawn: with coordinates from 0, padding 10 and a left border of 2, the contents
// start at 12. Large padding can invert the result, and clipping then finds nothing to draw.
lv_area_t lvd_content(const lv_obj_t* obj) {
  const lv_coord_t bw = static_cast<lv_coord_t>(lv_obj_get_style_border_width(obj, LV_PART_MAIN));
  const auto side = lv_obj_get_style_border_side(obj, LV_PART_MAIN);
  const lv_area_t& c = obj->coords;
  return {static_cast<lv_coord_t>(c.x1 + lv_obj_get_style_pad_left(obj, 0) + ((side & LV_BORDER_SIDE_LEFT) ? bw : 0)),
          static_cast<lv_coord_t>(c.y1 + lv_obj_get_style_pad_top(obj, 0) + ((side & LV_BORDER_SIDE_TOP) ? bw : 0)),
          static_cast<lv_coord_t>(c.x2 - lv_obj_get_style_pad_right(obj, 0) - ((side & LV_BORDER_SIDE_RIGHT) ? bw : 0)),
          static_cast<lv_coord_t>(c.y2 - lv_obj_get_style_pad_bottom(obj, 0) - ((side & LV_BORDER_SIDE_BOTTOM) ? bw : 0))};
}

void lvd_btnmatrix(const LvDrawCtx& ctx, const lv_btnmatrix_t* m, unsigned opa) {
  // Pressed and checked on the widget itself must not show on every button, so they are removed
  // here and set again per button. Other states, such as focused or disabled, pass to all of them.
  const lv_state_t base = m->state & ~(LV_STATE_PRESSED | LV_STATE_CHECKED);
  for (uint16_t id = 0; id < m->btn_cnt; ++id) {
    if (m->ctrl_bits[id] & LV_BTNMATRIX_CTRL_HIDDEN) continue;
    lv_area_t area;
    if (!lv_btnmatrix_get_btn_area(m, id, &area)) continue;
    lv_state_t st = base;
    if (m->ctrl_bits[id] & LV_BTNMATRIX_CTRL_CHECKED) st |= LV_STATE_CHECKED;
    if (m->ctrl_bits[id] & LV_BTNMATRIX_CTRL_DISABLED) st |= LV_STATE_DISABLED;
    if (id == m->btn_id_sel && (m->state & LV_STATE_PRESSED)) st |= LV_STATE_PRESSED;
    lvd_rect(ctx, m, LV_PART_ITEMS, st, area, opa);
    LvTextStyle ts = lvd_text_style(m, LV_PART_ITEMS, st, opa);
    // Overrides the styled alignment: button labels are centred in both directions, whatever the
    // style says.
    ts.align = LV_TEXT_ALIGN_CENTER;
    lvd_text(ctx, area, lv_btnmatrix_get_btn_text(m, id), ts, false, true);
  }
}

void lvd_chart(const LvDrawCtx& ctx, const lv_chart_t* chart, unsigned opa) {
  const lv_area_t c = lvd_content(chart);
  // These are distances between the first and last pixel, one less than the size, so that the last
  // grid line or point lands exactly on c.x2 or c.y2. Five vertical divisions over a distance of
  // 100 fall at 0, 25, 50, 75 and 100.
  const int w = c.x2 - c.x1, h = c.y2 - c.y1;
  const int lw = std::max<int>(1, lv_obj_get_style_line_width(chart, LV_PART_MAIN));
  const lv_color_t line_color = lv_obj_get_style_line_color(chart, LV_PART_MAIN);
  const unsigned line_opa = lvd_mul(lv_obj_get_style_line_opa(chart, LV_PART_MAIN), opa);
  for (int i = 0; i < chart->hdiv_cnt; ++i) {
    // A single division goes through the middle, which also avoids dividing by zero.
    const int y = chart->hdiv_cnt > 1 ? c.y1 + h * i / (chart->hdiv_cnt - 1) : c.y1 + h / 2;
    lvd_line(ctx, c.x1, y, c.x2, y, lw, line_color, line_opa);
  }
  for (int i = 0; i < chart->vdiv_cnt; ++i) {
    const int x = chart->vdiv_cnt > 1 ? c.x1 + w * i / (chart->vdiv_cnt - 1) : c.x1 + w / 2;
    lvd_line(ctx, x, c.y1, x, c.y2, lw, line_color, line_opa);
  }
  const int n = chart->point_cnt;
  // Needed before the series are read, because both the ring index and the bar slot divide by the
  // number of points.
  if (n == 0) return;
  const int series_w = std::max<int>(1, lv_obj_get_style_line_width(chart, LV_PART_ITEMS));
  for (auto& ser : chart->series) {
    if (ser->hidden) continue;
    const int axis = ser->y_axis_sec ? 1 : 0;
    const int ymin = chart->ymin[axis], ymax = chart->ymax[axis];
    // Equal limits would divide by zero, so the span is then taken as 1.
    const int span = ymax - ymin ? ymax - ymin : 1;
    // Display rows grow downwards, so the lowest value sits at the bottom: with limits 0 and 100
    // and a height of 200, the value 25 is 50 rows above c.y2.
    auto y_of = [&](lv_coord_t v) { return c.y2 - (v - ymin) * h / span; };
    // The points form a ring whose first one is at start_point. With 5 points and a start of 3,
    // the point at position 2 is read from index 0.
    auto point = [&](int i) { return ser->y_points[(ser->start_point + i) % n]; };
    if (chart->type == LV_CHART_TYPE_BAR) {
      // Bars use the real width, hence w + 1. A width of 200 with 10 points gives slots of 20, and
      // each bar runs from 5 to 15 within its slot, leaving a gap to the next.
      const int slot = std::max(1, (w + 1) / n);
      for (int i = 0; i < n; ++i) {
        const lv_coord_t v = point(i);
        if (v == LV_CHART_POINT_NONE) continue;
        const lv_area_t bar{static_cast<lv_coord_t>(c.x1 + i * slot + slot / 4), static_cast<lv_coord_t>(y_of(v)),
                            static_cast<lv_coord_t>(c.x1 + i * slot + slot * 3 / 4), c.y2};
        lvd_fill(ctx, bar, 0, ser->color, opa);
      }
      continue;
    }
    int px = 0, py = 0;
    bool have = false;
    for (int i = 0; i < n; ++i) {
      const lv_coord_t v = point(i);
      if (v == LV_CHART_POINT_NONE) {
        // A missing value breaks the curve: the next valid point starts a new stretch and is not
        // joined across the gap.
        have = false;
        continue;
      }
      const int x = n > 1 ? c.x1 + w * i / (n - 1) : c.x1;
      const int y = y_of(v);
      if (have) lvd_line(ctx, px, py, x, y, series_w, ser->color, opa);
      px = x, py = y, have = true;
    }
  }
}

void lvd_bar(const LvDrawCtx& ctx, const lv_bar_t* bar, unsigned opa) {
  const lv_area_t c = lvd_content(bar);
  // At least 1, so that equal limits do not divide by zero. The 64-bit type lets the whole span of
  // 32-bit limits be represented.
  const int64_t range = std::max<int64_t>(1, int64_t(bar->max_value) - bar->min_value);
  // The end of the indicator that stays put. In symmetrical mode it is zero, moved into the limits
  // if they exclude it: -50..50 starts at 0, but 10..50 starts at 10.
  int32_t from = bar->mode == LV_BAR_MODE_RANGE ? bar->start_value
                 : bar->mode == LV_BAR_MODE_SYMMETRICAL ? std::clamp(0, bar->min_value, bar->max_value)
                                                        : bar->min_value;
  int32_t to = bar->cur_value;
  // The current value may lie below the fixed end, as with a negative value in symmetrical mode,
  // and the positions below need the smaller value first.
  if (from > to) std::swap(from, to);
  lv_area_t ind = c;
  // The shape decides the direction: a bar at least as wide as it is high fills from left to
  // right, a taller one from the bottom up.
  if (c.x2 - c.x1 >= c.y2 - c.y1) {
    const int len = c.x2 - c.x1 + 1;
    // For a length of 200 and limits 0 to 100, the values 25 to 50 cover offsets 50 to 99. The end
    // is one pixel short of the value's position because areas include their last pixel.
    ind.x1 = static_cast<lv_coord_t>(c.x1 + len * (from - bar->min_value) / range);
    ind.x2 = static_cast<lv_coord_t>(c.x1 + len * (to - bar->min_value) / range - 1);
  } else {
    const int len = c.y2 - c.y1 + 1;
    ind.y2 = static_cast<lv_coord_t>(c.y2 - len * (from - bar->min_value) / range);
    ind.y1 = static_cast<lv_coord_t>(c.y2 - len * (to - bar->min_value) / range + 1);
  }
  // Equal ends give an area that stops before it starts, so an empty bar draws no indicator, not
  // even its border.
  if (ind.x1 <= ind.x2 && ind.y1 <= ind.y2) lvd_rect(ctx, bar, LV_PART_INDICATOR, bar->state, ind, opa);
}

void lvd_img(const LvDrawCtx& ctx, const lv_img_t* img, unsigned opa) {
  const lv_area_t c = lvd_content(img);
  // A symbol is a character of the font, so it is drawn as text with the object's text style.
  if (img->src_type == LV_IMG_SRC_SYMBOL) {
    lvd_text(ctx, c, img->src_text.c_str(), lvd_text_style(img, LV_PART_MAIN, img->state, opa), false);
    return;
  }
  if (img->src_type != LV_IMG_SRC_VARIABLE || !img->src) return;
  auto* dsc = static_cast<const lv_img_dsc_t*>(img->src);
  const uint32_t w = dsc->header.w, h = dsc->header.h;
  // Four bytes per pixel are read below without further checks, so the data must cover the whole
  // picture. Other formats are turned down just after.
  if (!dsc->data || dsc->data_size < w * h * 4) return;
  const bool alpha = dsc->header.cf == LV_IMG_CF_TRUE_COLOR_ALPHA;
  if (!alpha && dsc->header.cf != LV_IMG_CF_TRUE_COLOR) return;
  const lv_area_t box{c.x1, c.y1, static_cast<lv_coord_t>(c.x1 + w - 1), static_cast<lv_coord_t>(c.y1 + h - 1)};
  lv_area_t vis, clip;
  // The picture is placed unscaled at the top left of the contents, and what goes beyond the
  // object's own coordinates is cut off.
  if (!lvd_intersect(box, ctx.clip, vis) || !lvd_intersect(vis, img->coords, clip)) return;
  for (int y = clip.y1; y <= clip.y2; ++y)
    for (int x = clip.x1; x <= clip.x2; ++x) {
      // Offsets are taken from the picture's own corner and not from the visible part, so a
      // clipped picture shows the right section. The fourth byte counts only in the format with
      // alpha.
      const uint8_t* p = dsc->data + ((y - box.y1) * w + (x - box.x1)) * 4;
      lvd_blend(*lvd_px(ctx, x, y), lv_color_make(p[0], p[1], p[2]), alpha ? lvd_mul(p[3], opa) : opa);
    }
}

void lvd_textarea(const LvDrawCtx& ctx, const lv_textarea_t* ta, unsigned opa) {
  const lv_area_t c = lvd_content(ta);
  LvTextStyle ts = lvd_text_style(ta, LV_PART_MAIN, ta->state, opa);
  std::string shown = ta->text;
  if (ta->password_mode) {
    shown.clear();
    // One mark per character and not per byte, so that cursor_pos, which counts characters, points
    // to the same place in the masked text.
    for (uint32_t i = lv_private::utf8_length(ta->text); i > 0; --i) shown += "\xE2\x80\xA2";
  }
  if (shown.empty() && !ta->placeholder.empty()) {
    LvTextStyle placeholder = ts;
    // The placeholder takes the text style at half its opacity, so a faded object fades its
    // placeholder too.
    placeholder.opa = lvd_mul(ts.opa, LV_OPA_50);
    lvd_text(ctx, c, ta->placeholder.c_str(), placeholder, !ta->one_line);
  } else {
    lvd_text(ctx, c, shown.c_str(), ts, !ta->one_line);
  }
  if (!(ta->state & LV_STATE_FOCUSED) || !ts.font) return;
  // The cursor: a bar before the character at the cursor, on the first line's metrics.
  lv_point_t before{0, 0};
  // The cursor counts characters but substr needs bytes, so the position is converted first.
  // Measuring `shown` and not the placeholder keeps the cursor at the left edge while the field is
  // empty.
  const std::string head = shown.substr(0, lv_private::utf8_offset(shown, ta->cursor_pos));
  lv_txt_get_size(&before, head.c_str(), ts.font, ts.letter_space, ts.line_space, LV_COORD_MAX);
  const lv_coord_t x = static_cast<lv_coord_t>(c.x1 + before.x);
  lv_coord_t bw = lv_obj_get_style_border_width(ta, LV_PART_CURSOR);
  if (bw <= 0) bw = 2;
  const lv_color_t color = lv_private::style_prop(ta, LV_PART_CURSOR, LV_STYLE_BORDER_COLOR, ta->state).color;
  lvd_fill(ctx, {x, c.y1, static_cast<lv_coord_t>(x + bw - 1), static_cast<lv_coord_t>(c.y1 + ts.font->line_height - 1)}, 0,
           color, opa);
}

void lvd_checkbox(const LvDrawCtx& ctx, const lv_checkbox_t* cb, unsigned opa) {
  const lv_area_t c = lvd_content(cb);
  LvTextStyle ts = lvd_text_style(cb, LV_PART_MAIN, cb->state, opa);
  if (!ts.font) return;
  // The tick box is a square as high as a text line. With a height of 16 and a column padding of 8
  // it covers offsets 0 to 15, and the label starts at 24.
  const lv_coord_t size = ts.font->line_height;
  const lv_area_t box{c.x1, c.y1, static_cast<lv_coord_t>(c.x1 + size - 1), static_cast<lv_coord_t>(c.y1 + size - 1)};
  lvd_rect(ctx, cb, LV_PART_INDICATOR, cb->state, box, opa);
  if (cb->state & LV_STATE_CHECKED) {
    LvTextStyle mark = lvd_text_style(cb, LV_PART_INDICATOR, cb->state, opa);
    mark.align = LV_TEXT_ALIGN_CENTER;
    lvd_text(ctx, box, LV_SYMBOL_OK, mark, false, true);
  }
  const lv_area_t text{static_cast<lv_coord_t>(box.x2 + 1 + lv_obj_get_style_pad_column(cb, 0)), c.y1, c.x2, c.y2};
  lvd_text(ctx, text, cb->text.c_str(), ts, false);
}

// Draws an object and then its children, so children cover their parent and later siblings cover
// earlier ones. Opacity multiplies on the way down, and an object that ends up at 0 is skipped
// together with everything below it.
void lvd_obj(const LvDrawCtx& ctx, const lv_obj_t* obj, unsigned parent_opa) {
  if (!obj->laid_out || lv_obj_has_flag(obj, LV_OBJ_FLAG_HIDDEN)) return;
  lv_area_t clip;
  // The draw area can be larger than the coordinates and leaves room for the outline; clipping to
  // the coordinates here would cut it away.
  if (!lvd_intersect(lv_private::obj_draw_area(obj), ctx.clip, clip)) return;
  const unsigned opa = lvd_mul(lv_obj_get_style_opa(obj, LV_PART_MAIN), parent_opa);
  if (opa == 0) return;
  LvDrawCtx own{ctx.buf, ctx.area, clip};
  lvd_rect(own, obj, LV_PART_MAIN, obj->state, obj->coords, opa);

  lv_area_t inside;
  if (!lvd_intersect(obj->coords, ctx.clip, inside)) return;
  LvDrawCtx in{ctx.buf, ctx.area, inside};
  // The first cast that fits decides, so a class deriving from another one listed here has to be
  // tested before its base.
  if (auto* label = dynamic_cast<const lv_label_t*>(obj)) {
    lvd_text(in, lvd_content(obj), label->text.c_str(), lvd_text_style(obj, LV_PART_MAIN, obj->state, opa),
             label->long_mode == LV_LABEL_LONG_WRAP);
  } else if (auto* ta = dynamic_cast<const lv_textarea_t*>(obj)) {
    lvd_textarea(in, ta, opa);
  } else if (auto* cb = dynamic_cast<const lv_checkbox_t*>(obj)) {
    lvd_checkbox(in, cb, opa);
  } else if (auto* bar = dynamic_cast<const lv_bar_t*>(obj)) {
    lvd_bar(in, bar, opa);
  } else if (auto* img = dynamic_cast<const lv_img_t*>(obj)) {
    lvd_img(in, img, opa);
  } else if (auto* chart = dynamic_cast<const lv_chart_t*>(obj)) {
    lvd_chart(in, chart, opa);
  } else if (auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj)) {
    lvd_btnmatrix(in, m, opa);
  }

  // Children are normally cut at this object's edges. With the overflow flag they get the context
  // this object received, which may be wider.
  const LvDrawCtx& children_ctx = lv_obj_has_flag(obj, LV_OBJ_FLAG_OVERFLOW_VISIBLE) ? ctx : in;
  for (const lv_obj_t* child : obj->children) lvd_obj(children_ctx, child, opa);
}

// Joins overlapping areas when the joined one is no larger than the two.
void lvd_join(std::vector<lv_area_t>& areas) {
  // Starts over after each join, since the enlarged area may now overlap one that was already
  // compared. Every join removes an entry, so the loop ends.
  bool joined = true;
  while (joined) {
    joined = false;
    for (std::size_t i = 0; i < areas.size() && !joined; ++i)
      for (std::size_t j = i + 1; j < areas.size() && !joined; ++j) {
        const lv_area_t& a = areas[i];
        const lv_area_t& b = areas[j];
        lv_area_t common;
        if (!lvd_intersect(a, b, common)) continue;
        const lv_area_t u{std::min(a.x1, b.x1), std::min(a.y1, b.y1), std::max(a.x2, b.x2), std::max(a.y2, b.y2)};
        // Two areas of 10 by 10 shifted by 5 columns join: the union of 150 equals 100 + 100 - 50.
        // Shifted by 5 in both directions, the union of 225 exceeds 175, and joining would redraw
        // pixels that did not change.
        if (lvd_size(u) > lvd_size(a) + lvd_size(b) - lvd_size(common)) continue;
        areas[i] = u;
        areas.erase(areas.begin() + static_cast<long>(j));
        joined = true;
      }
  }
}

}  // namespace

// `mix` is the weight of `c1`: 255 gives `c1` and 0 gives `c2`.
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix) {
  lv_color_t out = c2;
  lvd_blend(out, c1, mix);
  return out;
}

// Mixes towards black, so a higher level is darker: at level 51 a channel of 200 becomes 160.
lv_color_t lv_color_darken(lv_color_t color, lv_opa_t level) { return lv_color_mix(lv_color_black(), color, level); }

void _lv_disp_refr_now(lv_disp_t* disp) {
  if (!disp || !disp->driver) return;
  lv_obj_t* scr = disp->act_scr;
  // The layout comes before the list of areas is taken, because moving objects can add invalid
  // areas that belong to this refresh.
  if (scr) lv_obj_update_layout(scr);
  std::vector<lv_area_t> areas;
  // Emptying the list before drawing means that areas invalidated from within a flush callback are
  // kept for the next refresh.
  areas.swap(disp->inv_areas);
  lv_disp_drv_t* drv = disp->driver;
  if (!scr || areas.empty() || !drv->flush_cb || !drv->draw_buf || !drv->draw_buf->buf1) return;
  lvd_join(areas);
  const uint32_t capacity = drv->draw_buf->size;
  auto* buf = static_cast<lv_color_t*>(drv->draw_buf->buf1);
  for (const lv_area_t& area : areas) {
    // An area larger than the buffer goes in bands of whole lines.
    const int w = area.x2 - area.x1 + 1;
    // Whole lines that fit into the buffer: a capacity of 4800 pixels and a width of 320 give
    // bands of 15 lines.
    const int band = std::max<int>(1, static_cast<int>(capacity / static_cast<uint32_t>(w)));
    for (int y = area.y1; y <= area.y2; y += band) {
      const lv_area_t part{area.x1, static_cast<lv_coord_t>(y), area.x2,
                           static_cast<lv_coord_t>(std::min<int>(area.y2, y + band - 1))};
      const lv_color_t blank = lv_color_white();
      // Blending reads what is already in the buffer, so without this fill the previous band would
      // show through wherever the screen is not opaque.
      std::fill(buf, buf + lvd_size(part), blank);
      LvDrawCtx ctx{buf, part, part};
      lvd_obj(ctx, scr, LV_OPA_COVER);
      drv->flushing = true;
      // The same buffer is filled again for the next band once this returns. Nothing here waits on
      // `flushing`, so the callback must be done with the pixels by then.
      drv->flush_cb(drv, &part, buf);
    }
  }
}

void lv_refr_now(lv_disp_t* disp) {
  if (disp) {
    _lv_disp_refr_now(disp);
    return;
  }
  for (auto& d : state().displays) _lv_disp_refr_now(d.get());
}

// Walks the map from the start to find the button's row, then shares out that row's width. Drawing
// and hit testing both use it, so they agree on every position. `area` is in display coordinates
// and is written only when the result is true; hidden buttons have an area too.
bool lv_btnmatrix_get_btn_area(const lv_obj_t* obj, uint16_t btn_id, lv_area_t* area) {
  auto* m = dynamic_cast<const lv_btnmatrix_t*>(obj);
  if (!m || !m->laid_out || btn_id >= m->btn_cnt || !m->map_p) return false;
  const lv_area_t c = lvd_content(m);
  const int gap_x = lv_obj_get_style_pad_column(m, 0), gap_y = lv_obj_get_style_pad_row(m, 0);
  const int rows = std::max<int>(1, m->row_cnt);
  // The gaps between rows are taken off first. A height of 100 with gap 10 and 3 rows gives 80 / 3
  // = 26, and the 2 rows left over stay empty at the bottom.
  const int row_h = ((c.y2 - c.y1 + 1) - gap_y * (rows - 1)) / rows;
  uint16_t id = 0;
  std::size_t i = 0;
  for (int row = 0; row < rows; ++row) {
    // The buttons of this row and their width units.
    std::size_t first = i;
    uint16_t first_id = id;
    int units = 0, count = 0;
    // `i` counts map entries, row breaks included, while `id` counts buttons only. The empty entry
    // ends the map and must be present.
    for (; m->map_p[i][0] != '\0' && std::strcmp(m->map_p[i], "\n") != 0; ++i, ++id, ++count) {
      const int bits = m->ctrl_bits[id] & _LV_BTNMATRIX_WIDTH;
      units += bits ? bits : 1;
    }
    // `id` is now one past the row's last button, and earlier rows have been ruled out, so the
    // button is in this row.
    if (btn_id < id) {
      const int free = (c.x2 - c.x1 + 1) - gap_x * std::max(0, count - 1);
      int x = c.x1, acc = 0;
      uint16_t b = first_id;
      for (std::size_t k = first; b < id; ++k, ++b) {
        const int bits = m->ctrl_bits[b] & _LV_BTNMATRIX_WIDTH;
        const int u = bits ? bits : 1;
        // Edges come from the running sum of units and not from added widths, so rounding does not
        // build up and the last button ends at c.x2. With width 320, gap 10 and units 1, 2, 1 the
        // buttons cover 0..74, 85..234 and 245..319.
        const int x1 = c.x1 + free * acc / units + gap_x * (b - first_id);
        acc += u;
        const int x2 = c.x1 + free * acc / units + gap_x * (b - first_id) - 1;
        if (b == btn_id) {
          const int y1 = c.y1 + row * (row_h + gap_y);
          *area = {static_cast<lv_coord_t>(x1), static_cast<lv_coord_t>(y1), static_cast<lv_coord_t>(x2),
                   static_cast<lv_coord_t>(y1 + row_h - 1)};
          return true;
        }
        x = x2;
      }
      (void)x;
      return false;
    }
    if (m->map_p[i][0] == '\0') break;
    ++i;  // the row break
  }
  return false;
}

namespace lv_private {

// Returns the button under a point in display coordinates, or LV_BTNMATRIX_BTN_NONE in a gap or
// the padding. Hidden and disabled buttons are returned as well, so the caller has to check their
// control bits.
uint16_t btnmatrix_btn_at(const lv_obj_t* obj, lv_point_t p) {
  const uint16_t count = lv_btnmatrix_get_btn_count(obj);
  for (uint16_t id = 0; id < count; ++id) {
    lv_area_t a;
    if (lv_btnmatrix_get_btn_area(obj, id, &a) && p.x >= a.x1 && p.x <= a.x2 && p.y >= a.y1 && p.y <= a.y2) return id;
  }
  return LV_BTNMATRIX_BTN_NONE;
}

}  // namespace lv_private
