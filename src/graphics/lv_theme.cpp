// The default theme of the retained-mode object layer. Its sizes, paddings
// and radii are this layer's own; the colour roles, the panel and checked-tab
// styles and the rules that use them are the display's.

#include <memory>

#include "graphics/lv.h"
#include "graphics/lv_private.h"

namespace {

constexpr lv_coord_t kPadDef = 16;
constexpr lv_coord_t kPadSmall = 10;
constexpr lv_coord_t kPadTiny = 4;
constexpr lv_coord_t kRadiusDef = 8;
constexpr lv_coord_t kBorderWidth = 2;
constexpr lv_coord_t kRadiusCircle = 0x7FFF;
constexpr lv_opa_t kPressedDarken = 35;

// One set shared by all themed objects. They are given the addresses of these members, so the set
// must outlive them and stay in place. A style added here must also join the reset list in
// lvt_fill_styles.
struct LvThemeStyles {
  lv_style_t scr, card, btn, bg_primary, bg_secondary, bg_primary_muted, pressed, disabled;
  lv_style_t pad_zero, pad_small, pad_tiny, pad_gap, transparent;
  lv_style_t white, grey, text_area, cursor, marker, marker_checked, indicator, chart_series;
  lv_style_t panel, tab_btn, checked_tab;
};

struct LvThemeHolder {
  // The address of this member identifies the default theme: lv_theme_apply compares a display's
  // theme with it.
  lv_theme_t theme;
  std::unique_ptr<LvThemeStyles> styles;  // made once, refilled at every initialisation
  bool inited = false;
};

// Built at the first call, so it can be used whatever the order of static initialisation. There is
// one holder for the whole program, so a second initialisation changes the colours for each
// display that uses this theme.
LvThemeHolder& lvt_holder() {
  static LvThemeHolder holder;
  return holder;
}

// Turns the colours, font and palette in th into styles, so these must be set before the call.
// Each style is reset first; otherwise a property from the previous fill could remain after a
// change between dark and light.
void lvt_fill_styles(const lv_theme_t& th, LvThemeStyles& s) {
  const lv_theme_default_palette_t& p = th.palette;
  for (lv_style_t* style : {&s.scr, &s.card, &s.btn, &s.bg_primary, &s.bg_secondary, &s.bg_primary_muted, &s.pressed,
                            &s.disabled, &s.pad_zero, &s.pad_small, &s.pad_tiny, &s.pad_gap, &s.transparent, &s.white,
                            &s.grey, &s.text_area, &s.cursor, &s.marker, &s.marker_checked, &s.indicator,
                            &s.chart_series, &s.panel, &s.tab_btn, &s.checked_tab})
    lv_style_reset(style);

  lv_style_set_bg_opa(&s.scr, LV_OPA_COVER);
  lv_style_set_bg_color(&s.scr, p.screen);
  // Text colour and font are inherited by children. A label, to which lvt_apply adds no style,
  // gets its look from here unless a parent in between sets its own.
  lv_style_set_text_color(&s.scr, p.text);
  lv_style_set_text_font(&s.scr, th.font_normal);
  lv_style_set_pad_row(&s.scr, kPadSmall);
  lv_style_set_pad_column(&s.scr, kPadSmall);

  lv_style_set_radius(&s.card, kRadiusDef);
  lv_style_set_bg_opa(&s.card, LV_OPA_COVER);
  lv_style_set_bg_color(&s.card, p.card);
  lv_style_set_border_color(&s.card, p.grey);
  lv_style_set_border_width(&s.card, kBorderWidth);
  lv_style_set_border_opa(&s.card, LV_OPA_COVER);
  lv_style_set_text_color(&s.card, p.text);
  lv_style_set_pad_top(&s.card, kPadDef);
  lv_style_set_pad_bottom(&s.card, kPadDef);
  lv_style_set_pad_left(&s.card, kPadDef);
  lv_style_set_pad_right(&s.card, kPadDef);
  lv_style_set_pad_row(&s.card, kPadSmall);
  lv_style_set_pad_column(&s.card, kPadSmall);

  lv_style_set_radius(&s.btn, kRadiusDef);
  lv_style_set_bg_opa(&s.btn, LV_OPA_COVER);
  // Grey is only the ground colour: for lv_btn, lvt_apply lays bg_primary over it, while the items
  // of a keyboard or a plain button matrix keep it until they are checked.
  lv_style_set_bg_color(&s.btn, p.grey);
  lv_style_set_text_color(&s.btn, p.text);
  lv_style_set_pad_top(&s.btn, kPadSmall);
  lv_style_set_pad_bottom(&s.btn, kPadSmall);
  lv_style_set_pad_left(&s.btn, kPadDef);
  lv_style_set_pad_right(&s.btn, kPadDef);
  lv_style_set_pad_row(&s.btn, kPadTiny);
  lv_style_set_pad_column(&s.btn, kPadTiny);

  // bg_primary and bg_secondary carry colours but no opacity or radius. They work only on top of a
  // style such as btn that supplies the shape and a covering ground.
  lv_style_set_bg_color(&s.bg_primary, th.color_primary);
  lv_style_set_text_color(&s.bg_primary, lv_color_white());
  lv_style_set_bg_color(&s.bg_secondary, th.color_secondary);
  lv_style_set_text_color(&s.bg_secondary, lv_color_white());
  // About a fifth of the primary colour mixed into the card colour, giving a pale tint on which
  // the primary colour itself can serve as text.
  lv_style_set_bg_color(&s.bg_primary_muted, lv_color_mix(th.color_primary, p.card, LV_OPA_20));
  lv_style_set_bg_opa(&s.bg_primary_muted, LV_OPA_COVER);
  lv_style_set_text_color(&s.bg_primary_muted, th.color_primary);

  lv_style_set_color_filter_opa(&s.pressed, kPressedDarken);
  lv_style_set_opa(&s.disabled, LV_OPA_50);

  // Zeros are set explicitly because an unset property would let an earlier style show through. On
  // the tab view, pad_zero comes after panel and so takes away the gaps that panel sets.
  lv_style_set_pad_top(&s.pad_zero, 0);
  lv_style_set_pad_bottom(&s.pad_zero, 0);
  lv_style_set_pad_left(&s.pad_zero, 0);
  lv_style_set_pad_right(&s.pad_zero, 0);
  lv_style_set_pad_row(&s.pad_zero, 0);
  lv_style_set_pad_column(&s.pad_zero, 0);
  // Both pairs must have the same type for the braced list to compile, so kPadSmall and kPadTiny
  // have to keep a common type.
  for (auto [style, pad] : {std::pair{&s.pad_small, kPadSmall}, std::pair{&s.pad_tiny, kPadTiny}}) {
    lv_style_set_pad_top(style, pad);
    lv_style_set_pad_bottom(style, pad);
    lv_style_set_pad_left(style, pad);
    lv_style_set_pad_right(style, pad);
    lv_style_set_pad_row(style, pad);
    lv_style_set_pad_column(style, pad);
  }
  // Sets only the gaps between children and leaves the four sides alone, unlike pad_small.
  lv_style_set_pad_row(&s.pad_gap, kPadSmall);
  lv_style_set_pad_column(&s.pad_gap, kPadSmall);
  // Lets the panel of the tab view show through its button bar.
  lv_style_set_bg_opa(&s.transparent, LV_OPA_TRANSP);
  lv_style_set_border_width(&s.transparent, 0);

  lv_style_set_bg_opa(&s.white, LV_OPA_COVER);
  lv_style_set_bg_color(&s.white, p.card);
  lv_style_set_bg_opa(&s.grey, LV_OPA_COVER);
  lv_style_set_bg_color(&s.grey, p.grey);

  lv_style_set_radius(&s.text_area, kRadiusDef);
  lv_style_set_bg_opa(&s.text_area, LV_OPA_COVER);
  lv_style_set_bg_color(&s.text_area, p.card);
  lv_style_set_border_width(&s.text_area, kBorderWidth);
  lv_style_set_border_color(&s.text_area, p.grey);
  lv_style_set_text_color(&s.text_area, p.text);
  // The cursor is made of a border alone and has no ground of its own.
  lv_style_set_border_color(&s.cursor, p.text);
  lv_style_set_border_width(&s.cursor, kBorderWidth);

  lv_style_set_radius(&s.marker, kRadiusDef / 2);
  lv_style_set_bg_opa(&s.marker, LV_OPA_COVER);
  lv_style_set_bg_color(&s.marker, p.card);
  lv_style_set_border_width(&s.marker, kBorderWidth);
  lv_style_set_border_color(&s.marker, p.grey);
  lv_style_set_pad_top(&s.marker, kPadTiny);
  // Changes colours only; radius, opacity and border width still come from marker, which is added
  // for every state.
  lv_style_set_bg_color(&s.marker_checked, th.color_primary);
  lv_style_set_border_color(&s.marker_checked, th.color_primary);
  lv_style_set_text_color(&s.marker_checked, lv_color_white());

  lv_style_set_radius(&s.indicator, kRadiusCircle);
  lv_style_set_bg_opa(&s.indicator, LV_OPA_COVER);
  lv_style_set_bg_color(&s.indicator, th.color_primary);
  lv_style_set_line_width(&s.chart_series, 3);

  // Panel: the keyboard's and the tab view's ground.
  lv_style_set_bg_opa(&s.panel, LV_OPA_COVER);
  lv_style_set_bg_color(&s.panel, p.panel);
  lv_style_set_radius(&s.panel, 8);
  // Names its font itself, so the font given to lv_theme_default_init does not reach keyboards,
  // tab views or the children that inherit from them.
  lv_style_set_text_font(&s.panel, &lv_font_montserrat_16);
  lv_style_set_text_color(&s.panel, p.text);
  lv_style_set_pad_row(&s.panel, kPadSmall);
  lv_style_set_pad_column(&s.panel, kPadSmall);

  lv_style_set_border_color(&s.tab_btn, p.tab_border);
  lv_style_set_border_width(&s.tab_btn, kBorderWidth * 2);
  lv_style_set_border_side(&s.tab_btn, LV_BORDER_SIDE_BOTTOM);

  lv_style_set_text_color(&s.checked_tab, p.tab_text);
  lv_style_set_bg_color(&s.checked_tab, p.tab_bg);
  lv_style_set_bg_opa(&s.checked_tab, LV_OPA_COVER);
}

// False for a screen, which has no parent.
bool lvt_parent_is(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
  return obj->parent && lv_obj_check_type(obj->parent, class_p);
}

// Adds the styles for the object's class and its place in the tree, so class and parent must be
// set before. Later styles win over earlier ones for the same selector, which makes the order
// within a branch matter. Selector 0 is the main part in its default state. A class with no branch
// here, such as a label or an image, gets nothing.
void lvt_apply(lv_obj_t* obj, LvThemeStyles& s) {
  auto add = [obj](lv_style_t& style, lv_style_selector_t selector = 0) { lv_obj_add_style(obj, &style, selector); };
  if (!obj->parent) {
    add(s.scr);
    return;
  }
  // Relies on lv_obj_check_type matching the exact class. Buttons, tab views and others have
  // lv_obj_class as their base, and a test that accepted derived classes would stop them here.
  if (lv_obj_check_type(obj, &lv_obj_class)) {
    if (lvt_parent_is(obj, &lv_tabview_class)) {
      add(s.pad_zero);  // the tab view's content: its pages lie on the panel
      return;
    }
    // Tab view, content and page are one level apart, so a page is known by its grandparent. It
    // gets padding but no card. A plain object placed on the page lies one level deeper and
    // becomes a card.
    if (obj->parent->parent && lvt_parent_is(obj->parent, &lv_tabview_class)) {
      add(s.pad_small);  // a page
      return;
    }
    add(s.card);
    add(s.pressed, LV_STATE_PRESSED);
    return;
  }
  if (lv_obj_check_type(obj, &lv_btn_class)) {
    // btn gives shape and padding, bg_primary then recolours it, and the checked state switches to
    // the secondary colour.
    add(s.btn);
    add(s.bg_primary);
    add(s.bg_secondary, LV_STATE_CHECKED);
    add(s.pressed, LV_STATE_PRESSED);
    add(s.disabled, LV_STATE_DISABLED);
    return;
  }
  if (lv_obj_check_type(obj, &lv_keyboard_class)) {
    add(s.panel);
    add(s.pad_small);
    add(s.btn, LV_PART_ITEMS);
    add(s.bg_primary_muted, LV_PART_ITEMS | LV_STATE_CHECKED);
    add(s.pressed, LV_PART_ITEMS | LV_STATE_PRESSED);
    return;
  }
  if (lv_obj_check_type(obj, &lv_btnmatrix_class)) {
    // A button matrix directly under a tab view is its tab bar. Its items get no button look, only
    // the pressed and checked styles.
    if (lvt_parent_is(obj, &lv_tabview_class)) {
      add(s.transparent);
      add(s.pad_zero);
      add(s.pressed, LV_PART_ITEMS | LV_STATE_PRESSED);
      // checked_tab sets text and ground, tab_btn sets the border. They share no property, so the
      // order of these two does not matter.
      add(s.checked_tab, LV_PART_ITEMS | LV_STATE_CHECKED);
      add(s.tab_btn, LV_PART_ITEMS | LV_STATE_CHECKED);
      return;
    }
    add(s.card);
    add(s.pad_small);
    add(s.btn, LV_PART_ITEMS);
    add(s.pressed, LV_PART_ITEMS | LV_STATE_PRESSED);
    add(s.bg_primary, LV_PART_ITEMS | LV_STATE_CHECKED);
    return;
  }
  if (lv_obj_check_type(obj, &lv_tabview_class)) {
    add(s.panel);
    add(s.pad_zero);
    return;
  }
  if (lv_obj_check_type(obj, &lv_textarea_class)) {
    add(s.text_area);
    add(s.pad_small);
    add(s.cursor, LV_PART_CURSOR);
    return;
  }
  if (lv_obj_check_type(obj, &lv_checkbox_class)) {
    add(s.pad_gap);
    add(s.marker, LV_PART_INDICATOR);
    add(s.marker_checked, LV_PART_INDICATOR | LV_STATE_CHECKED);
    add(s.pressed, LV_PART_INDICATOR | LV_STATE_PRESSED);
    return;
  }
  if (lv_obj_check_type(obj, &lv_bar_class)) {
    // The main part is the grey track; the indicator drawn over it has the primary colour.
    add(s.grey);
    add(s.indicator, LV_PART_INDICATOR);
    return;
  }
  if (lv_obj_check_type(obj, &lv_chart_class)) {
    add(s.card);
    add(s.pad_small);
    add(s.chart_series, LV_PART_ITEMS);
    return;
  }
}

// Reports a parent before its children. A callback for STYLE_CHANGED may delete the object, hence
// the validity check before it is touched again. The loop uses an index and reads the size each
// time, because callbacks may also change the list of children, which would break an iterator.
void lvt_report_all(lv_obj_t* obj) {
  lv_event_send(obj, LV_EVENT_STYLE_CHANGED, nullptr);
  if (!lv_obj_is_valid(obj)) return;
  lv_obj_invalidate(obj);
  for (std::size_t i = 0; i < obj->children.size(); ++i) lvt_report_all(obj->children[i]);
}

}  // namespace

// The eight colours are matched to the palette's members by position. They share one type, so a
// changed order would still compile and silently swap roles.
lv_theme_default_palette_t lv_theme_default_palette(bool dark) {
  if (dark)
    return {lv_color_hex(0x15171A), lv_color_hex(0xFAFAFA), lv_color_hex(0x282B30), lv_color_hex(0x2F3237),
            lv_color_hex(0x15171A), lv_color_hex(0x282B30), lv_color_hex(0x282B30), lv_color_hex(0x282B30)};
  return {lv_color_hex(0xDCE0E5), lv_color_hex(0x2F343C), lv_color_hex(0xABB3BF), lv_color_hex(0xF6F8F9),
          lv_color_hex(0xC5CBD3), lv_color_hex(0x147EB3), lv_color_hex(0x147EB3), lv_color_hex(0x9DA5B0)};
}

// Can be called again to change colours or font: the same theme and styles are refilled in place,
// so objects that already use them follow. It does not assign the theme to the display;
// lv_disp_set_theme does that.
lv_theme_t* lv_theme_default_init(lv_disp_t* disp, lv_color_t color_primary, lv_color_t color_secondary, bool dark,
                                  const lv_font_t* font) {
  LvThemeHolder& h = lvt_holder();
  // Allocated only once, since objects hold the addresses of these styles and a new set would
  // leave them pointing at freed memory.
  if (!h.styles) h.styles = std::make_unique<LvThemeStyles>();
  lv_theme_t& th = h.theme;
  th.disp = disp;
  th.color_primary = color_primary;
  th.color_secondary = color_secondary;
  th.dark = dark;
  th.font_small = th.font_normal = th.font_large = font ? font : LV_FONT_DEFAULT;
  // Has to come before lvt_fill_styles, which reads the palette from th.
  th.palette = lv_theme_default_palette(dark);
  lvt_fill_styles(th, *h.styles);
  h.inited = true;
  // On a first call the display does not yet use this theme and nothing is reported. On a later
  // one, existing objects have to hear that their styles changed.
  if (disp && disp->theme == &th) lv_obj_report_style_change(nullptr);
  return &th;
}

// Null until lv_theme_default_init has run once.
lv_theme_t* lv_theme_default_get() { return lvt_holder().inited ? &lvt_holder().theme : nullptr; }
bool lv_theme_default_is_inited() { return lvt_holder().inited; }

// Null means the default display. Only the pointer is stored: objects that exist already are not
// styled again, as styles are added object by object in lv_theme_apply.
void lv_disp_set_theme(lv_disp_t* disp, lv_theme_t* theme) {
  if (!disp) disp = lv_disp_get_default();
  if (disp) disp->theme = theme;
}

lv_theme_t* lv_disp_get_theme(lv_disp_t* disp) {
  if (!disp) disp = lv_disp_get_default();
  return disp ? disp->theme : nullptr;
}

void lv_theme_apply(lv_obj_t* obj) {
  if (!obj) return;
  lv_disp_t* disp = lv_obj_get_disp(obj);
  if (!disp) disp = lv_disp_get_default();
  LvThemeHolder& h = lvt_holder();
  // Does nothing unless the display uses the default theme, so an object on a display with no
  // theme or another one gets no styles here.
  if (!disp || disp->theme != &h.theme || !h.styles) return;
  lvt_apply(obj, *h.styles);
}

// The style passed in is ignored: every valid screen of each display is reported with all that
// lies on it.
void lv_obj_report_style_change(lv_style_t*) {
  auto& s = lv_private::state();
  for (auto& disp : s.displays) {
    // Works on a copy because callbacks may create or delete screens during the walk. A screen
    // deleted meanwhile is still in the copy, so each is checked before use.
    std::vector<lv_obj_t*> screens = disp->screens;
    for (lv_obj_t* scr : screens)
      if (lv_obj_is_valid(scr)) lvt_report_all(scr);
  }
}
