// The style of the immediate-mode layer: default metrics and the colour table.

#include "graphics/nk.h"
#include "graphics/nk_private.h"

// Fills the style in two independent steps: default_metrics sets sizes and spacing,
// nk_style_from_table sets colours. nk_style_default runs both on a cleared style and keeps just
// the font. Applying another table later therefore leaves metrics and font alone, but overwrites
// colours set by hand in the fields it assigns.
struct nk_style_item nk_style_item_color(nk_color color) { return {NK_STYLE_ITEM_COLOR, color}; }
// Hidden means fully transparent: it is an ordinary colour item with alpha 0, so drawing code
// needs no special case.
struct nk_style_item nk_style_item_hide() { return {NK_STYLE_ITEM_COLOR, nk_rgba(0, 0, 0, 0)}; }

namespace {

// A neutral grey theme; pages set their own with nk_style_from_table.
const nk_color default_table[NK_COLOR_COUNT] = {
    {175, 175, 175, 255},  // TEXT
    {45, 45, 45, 255},     // WINDOW
    {40, 40, 40, 255},     // HEADER
    {65, 65, 65, 255},     // BORDER
    {50, 50, 50, 255},     // BUTTON
    {40, 40, 40, 255},     // BUTTON_HOVER
    {35, 35, 35, 255},     // BUTTON_ACTIVE
    {100, 100, 100, 255},  // TOGGLE
    {120, 120, 120, 255},  // TOGGLE_HOVER
    {45, 45, 45, 255},     // TOGGLE_CURSOR
    {45, 45, 45, 255},     // SELECT
    {35, 35, 35, 255},     // SELECT_ACTIVE
    {38, 38, 38, 255},     // SLIDER
    {100, 100, 100, 255},  // SLIDER_CURSOR
    {120, 120, 120, 255},  // SLIDER_CURSOR_HOVER
    {150, 150, 150, 255},  // SLIDER_CURSOR_ACTIVE
    {38, 38, 38, 255},     // PROPERTY
    {38, 38, 38, 255},     // EDIT
    {175, 175, 175, 255},  // EDIT_CURSOR
    {45, 45, 45, 255},     // COMBO
    {120, 120, 120, 255},  // CHART
    {45, 45, 45, 255},     // CHART_COLOR
    {255, 0, 0, 255},      // CHART_COLOR_HIGHLIGHT
    {40, 40, 40, 255},     // SCROLLBAR
    {100, 100, 100, 255},  // SCROLLBAR_CURSOR
    {120, 120, 120, 255},  // SCROLLBAR_CURSOR_HOVER
    {150, 150, 150, 255},  // SCROLLBAR_CURSOR_ACTIVE
    {40, 40, 40, 255},     // TAB_HEADER
};

// Sets no colours, so it could run before or after the colour step. Fields not named here keep
// what nk_style{} gave them.
void default_metrics(nk_style& style) {
  // min_row_height counts this padding twice, so raising it makes every row of default height
  // taller.
  style.text.padding = {0, 0};

  auto& button = style.button;
  button.text_alignment = NK_TEXT_CENTERED;
  button.border = 1;
  button.rounding = 4;
  button.padding = {2, 2};
  button.touch_padding = {0, 0};

  // Options and checkboxes start out with the same sizes, but each has its own copy that can be
  // changed alone.
  for (nk_style_toggle* toggle : {&style.option, &style.checkbox}) {
    // The vertical part also sets the size of the checkbox: a font of 14 plus twice 2 makes a box
    // of 18.
    toggle->padding = {2, 2};
    toggle->touch_padding = {0, 0};
    // The gap between the box and its label.
    toggle->spacing = 4;
    // With 0, stroke_rect adds no command for the outline.
    toggle->border = 0;
  }

  style.selectable.rounding = 0;
  style.selectable.padding = {2, 2};
  style.selectable.touch_padding = {0, 0};

  auto& slider = style.slider;
  slider.border = 0;
  slider.rounding = 0;
  slider.bar_height = 8;
  slider.padding = {2, 2};
  slider.spacing = {2, 2};
  slider.cursor_size = {16, 16};

  auto& progress = style.progress;
  progress.rounding = 0;
  progress.border = 0;
  progress.cursor_border = 0;
  progress.cursor_rounding = 0;
  progress.padding = {4, 4};

  // Horizontal and vertical bars get equal values in separate copies.
  for (nk_style_scrollbar* scroll : {&style.scrollh, &style.scrollv}) {
    scroll->border = 0;
    scroll->rounding = 0;
    scroll->border_cursor = 0;
    scroll->rounding_cursor = 0;
    scroll->padding = {0, 0};
  }

  // Together with the padding of 4, text starts 5 in from the edge of the cell, and a cell 30 high
  // leaves 20 for it.
  style.edit.border = 1;
  style.edit.rounding = 0;
  // nk_edit_string draws the cursor at half this value, so 4 gives a bar 2 wide.
  style.edit.cursor_size = 4;
  style.edit.padding = {4, 4};

  style.property.border = 1;
  style.property.rounding = 10;
  style.property.padding = {4, 4};

  style.chart.border = 0;
  style.chart.rounding = 0;
  style.chart.padding = {4, 4};

  style.combo.border = 1;
  style.combo.rounding = 0;
  style.combo.content_padding = {4, 4};
  style.combo.spacing = {4, 0};

  style.tab.border = 1;
  style.tab.rounding = 0;
  style.tab.indent = 10;
  style.tab.padding = {4, 4};
  style.tab.spacing = {4, 4};

  auto& window = style.window;
  window.header.padding = {4, 4};
  window.header.label_padding = {4, 4};
  window.header.spacing = {0, 0};
  // Takes effect only for windows opened with NK_WINDOW_BORDER; group_border depends on the same
  // flag for groups.
  window.border = 2;
  window.combo_border = 1;
  window.contextual_border = 1;
  window.menu_border = 1;
  window.group_border = 1;
  window.tooltip_border = 1;
  // Unlike the window's border this is applied to every popup, whatever its flags.
  window.popup_border = 1;
  // Added to the font height once, not per side: a font of 14 gives rows of 22.
  window.min_row_height_padding = 8;
  window.rounding = 0;
  // x separates columns and y separates rows. x is taken off the width before the columns share
  // it.
  window.spacing = {4, 4};
  window.scrollbar_size = {10, 10};
  window.min_size = {64, 64};
  // Lies inside the border, so with a border of 2 the content starts 6 in, and without one 4 in.
  window.padding = {4, 4};
  window.group_padding = {4, 4};
  // With the popup border of 1 the content starts 5 in from the popup's edge.
  window.popup_padding = {4, 4};
  window.combo_padding = {4, 4};
  window.contextual_padding = {4, 4};
  window.menu_padding = {4, 4};
  window.tooltip_padding = {4, 4};
}

}  // namespace

// The font is saved first because clearing the style would lose it. nk_init_default relies on
// calling this before it picks the font.
void nk_style_default(nk_context* ctx) {
  const nk_user_font* font = ctx->style.font;
  ctx->style = nk_style{};
  ctx->style.font = font;
  default_metrics(ctx->style);
  nk_style_from_table(ctx, nullptr);
}

// A null table selects the grey default. Any other must have an entry for each NK_COLOR index used
// here; the colours are copied, so it may go away after the call.
void nk_style_from_table(nk_context* ctx, const nk_color* table) {
  const nk_color* t = table ? table : default_table;
  // Alpha 0, for borders that are to stay unseen.
  const nk_color none = nk_rgba(0, 0, 0, 0);
  auto item = [](nk_color c) { return nk_style_item_color(c); };
  nk_style& style = ctx->style;

  style.text.color = t[NK_COLOR_TEXT];

  auto& button = style.button;
  button.normal = item(t[NK_COLOR_BUTTON]);
  button.hover = item(t[NK_COLOR_BUTTON_HOVER]);
  button.active = item(t[NK_COLOR_BUTTON_ACTIVE]);
  button.border_color = t[NK_COLOR_BORDER];
  // The table has one border colour, used for the normal state; in the other two states the
  // outline vanishes.
  button.border_color_hover = none;
  button.border_color_active = none;
  // Matches the normal fill, and is not changed for the hover and active fills.
  button.text_background = t[NK_COLOR_BUTTON];
  button.text_normal = t[NK_COLOR_TEXT];
  button.text_hover = t[NK_COLOR_TEXT];
  button.text_active = t[NK_COLOR_TEXT];

  for (nk_style_toggle* toggle : {&style.option, &style.checkbox}) {
    toggle->normal = item(t[NK_COLOR_TOGGLE]);
    toggle->hover = item(t[NK_COLOR_TOGGLE_HOVER]);
    // The table has no separate entry for a pressed toggle, so it looks like a hovered one.
    toggle->active = item(t[NK_COLOR_TOGGLE_HOVER]);
    toggle->cursor_normal = item(t[NK_COLOR_TOGGLE_CURSOR]);
    toggle->cursor_hover = item(t[NK_COLOR_TOGGLE_CURSOR]);
    // Transparent, so giving a toggle a border width is not enough to show an outline: a colour
    // must be set too.
    toggle->border_color = none;
    // The label stands beside the box on the window, hence the window's colour and not the
    // toggle's.
    toggle->text_background = t[NK_COLOR_WINDOW];
    toggle->text_normal = t[NK_COLOR_TEXT];
    toggle->text_hover = t[NK_COLOR_TEXT];
    toggle->text_active = t[NK_COLOR_TEXT];
  }

  auto& select = style.selectable;
  // Hover and press look the same as normal here. Only the selected state, set in the next line,
  // has a different colour.
  select.normal = select.hover = select.pressed = item(t[NK_COLOR_SELECT]);
  select.normal_active = select.hover_active = select.pressed_active = item(t[NK_COLOR_SELECT_ACTIVE]);
  select.text_normal = select.text_hover = select.text_pressed = t[NK_COLOR_TEXT];
  select.text_normal_active = select.text_hover_active = select.text_pressed_active = t[NK_COLOR_TEXT];
  select.text_background = t[NK_COLOR_WINDOW];

  auto& slider = style.slider;
  // The area around the bar is transparent, leaving the bar and its cursor to be seen.
  slider.normal = slider.hover = slider.active = nk_style_item_hide();
  slider.border_color = none;
  // The filled part has the same colour as the rest of the bar, so the cursor alone shows the
  // value.
  slider.bar_normal = slider.bar_hover = slider.bar_active = slider.bar_filled = t[NK_COLOR_SLIDER];
  slider.cursor_normal = item(t[NK_COLOR_SLIDER_CURSOR]);
  slider.cursor_hover = item(t[NK_COLOR_SLIDER_CURSOR_HOVER]);
  slider.cursor_active = item(t[NK_COLOR_SLIDER_CURSOR_ACTIVE]);

  auto& progress = style.progress;
  // Progress bars have no table entries of their own and follow the slider's, so changing those
  // changes both. Here the background is filled, not hidden.
  progress.normal = progress.hover = progress.active = item(t[NK_COLOR_SLIDER]);
  progress.cursor_normal = item(t[NK_COLOR_SLIDER_CURSOR]);
  progress.cursor_hover = item(t[NK_COLOR_SLIDER_CURSOR_HOVER]);
  progress.cursor_active = item(t[NK_COLOR_SLIDER_CURSOR_ACTIVE]);
  progress.border_color = none;
  progress.cursor_border_color = none;

  for (nk_style_scrollbar* scroll : {&style.scrollh, &style.scrollv}) {
    scroll->normal = scroll->hover = scroll->active = item(t[NK_COLOR_SCROLLBAR]);
    scroll->cursor_normal = item(t[NK_COLOR_SCROLLBAR_CURSOR]);
    scroll->cursor_hover = item(t[NK_COLOR_SCROLLBAR_CURSOR_HOVER]);
    scroll->cursor_active = item(t[NK_COLOR_SCROLLBAR_CURSOR_ACTIVE]);
    // Borders take the track's colour, so the outline blends into it even when given a width.
    scroll->border_color = t[NK_COLOR_SCROLLBAR];
    scroll->cursor_border_color = t[NK_COLOR_SCROLLBAR];
  }

  auto& edit = style.edit;
  // All states share one fill, so an active field stands out by its cursor and selection, not its
  // background.
  edit.normal = edit.hover = edit.active = item(t[NK_COLOR_EDIT]);
  edit.border_color = t[NK_COLOR_BORDER];
  edit.cursor_normal = edit.cursor_hover = t[NK_COLOR_EDIT_CURSOR];
  edit.cursor_text_normal = edit.cursor_text_hover = t[NK_COLOR_EDIT];
  edit.text_normal = edit.text_hover = edit.text_active = t[NK_COLOR_TEXT];
  // Selected text swaps the two colours of the field: in the default table 175 on 38 becomes 38 on
  // 175. Keep the pair opposite, or selected text becomes unreadable.
  edit.selected_normal = edit.selected_hover = t[NK_COLOR_TEXT];
  edit.selected_text_normal = edit.selected_text_hover = t[NK_COLOR_EDIT];

  auto& property = style.property;
  property.normal = property.hover = property.active = item(t[NK_COLOR_PROPERTY]);
  property.border_color = t[NK_COLOR_BORDER];
  property.label_normal = property.label_hover = property.label_active = t[NK_COLOR_TEXT];

  auto& chart = style.chart;
  chart.background = item(t[NK_COLOR_CHART]);
  chart.border_color = t[NK_COLOR_BORDER];
  // Stays apart from the chart's own colour, and in the default table is the one entry that is not
  // grey.
  chart.selected_color = t[NK_COLOR_CHART_COLOR_HIGHLIGHT];
  chart.color = t[NK_COLOR_CHART_COLOR];

  auto& combo = style.combo;
  combo.normal = combo.hover = combo.active = item(t[NK_COLOR_COMBO]);
  combo.border_color = t[NK_COLOR_BORDER];
  combo.label_normal = combo.label_hover = combo.label_active = t[NK_COLOR_TEXT];

  style.tab.background = item(t[NK_COLOR_TAB_HEADER]);
  style.tab.border_color = t[NK_COLOR_BORDER];
  style.tab.text = t[NK_COLOR_TEXT];

  auto& window = style.window;
  // The header looks the same in all three states.
  window.header.normal = window.header.hover = window.header.active = item(t[NK_COLOR_HEADER]);
  window.header.label_normal = window.header.label_hover = window.header.label_active = t[NK_COLOR_TEXT];
  // The fill that nk_begin and nk_popup_begin draw. The plain background colour below is set to
  // the same entry, so change both to keep them equal.
  window.fixed_background = item(t[NK_COLOR_WINDOW]);
  window.background = t[NK_COLOR_WINDOW];
  // One table entry colours all these outlines; a different popup border has to be set after this
  // call.
  window.border_color = window.popup_border_color = window.combo_border_color = window.contextual_border_color =
      window.menu_border_color = window.group_border_color = window.tooltip_border_color = t[NK_COLOR_BORDER];
}

// Null is ignored, so a working font is not lost by accident. Only the pointer is stored: the font
// must stay alive while the context uses it.
void nk_style_set_font(nk_context* ctx, const nk_user_font* font) {
  if (font) ctx->style.font = font;
}
