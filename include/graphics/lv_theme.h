#pragma once
// The default theme of the retained-mode object layer (see lv.h): the styles
// a new object gets by its class and its parent, in light or dark mode, from
// the display's primary and secondary colours. Included by lv.h.
//
// Eight colour roles: the first four (screen, text, card, grey) are those of
// a plain light/dark theme with our light values; panel, tab border, tab text
// and tab background serve the panel style (keyboard, tab view) and the
// checked tab buttons.

#include <cstdint>

#include "graphics/lv.h"

struct lv_theme_default_palette_t {
  lv_color_t screen;
  lv_color_t text;
  lv_color_t card;
  lv_color_t grey;
  lv_color_t panel;
  lv_color_t tab_border;
  lv_color_t tab_text;
  lv_color_t tab_bg;
};

struct lv_theme_t {
  lv_disp_t* disp = nullptr;
  lv_color_t color_primary{};
  lv_color_t color_secondary{};
  bool dark = false;
  const lv_font_t* font_small = nullptr;
  const lv_font_t* font_normal = nullptr;
  const lv_font_t* font_large = nullptr;
  lv_theme_default_palette_t palette{};
};

// The roles of a mode.
lv_theme_default_palette_t lv_theme_default_palette(bool dark);

// Initialises the one default theme (its styles are made the first time and
// reused) for the display; when the display already uses it, every object is
// told that its styles changed and is drawn again.
lv_theme_t* lv_theme_default_init(lv_disp_t* disp, lv_color_t color_primary, lv_color_t color_secondary, bool dark,
                                  const lv_font_t* font);
lv_theme_t* lv_theme_default_get();
bool lv_theme_default_is_inited();

// New objects of the display get the theme's styles.
void lv_disp_set_theme(lv_disp_t* disp, lv_theme_t* theme);
lv_theme_t* lv_disp_get_theme(lv_disp_t* disp);
// Adds the theme's styles to the object, as at its creation.
void lv_theme_apply(lv_obj_t* obj);
// The styles of the object (NULL: of every object) changed: lay out and draw
// again.
void lv_obj_report_style_change(lv_style_t* style);

// Darkens a colour towards black by the opacity (the pressed look).
lv_color_t lv_color_darken(lv_color_t color, lv_opa_t level);
lv_color_t lv_color_mix(lv_color_t c1, lv_color_t c2, uint8_t mix);  // mix: the share of c1
