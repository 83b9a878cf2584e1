#include "graphics/LVOKeyboard.h"

LVOKeyboard* LVOKeyboard::Instance = nullptr;

namespace {

// The popup's own dark set.
const lv_color_t backdrop_color = lv_color_hex(0x1C2127);  // backdrop, panel, text area
const lv_color_t panel_border = lv_color_hex(0x5F6B7C);
const lv_color_t panel_outline = lv_color_hex(0x2F343C);
const lv_color_t panel_shadow = lv_color_hex(0x404854);
const lv_color_t light = lv_color_hex(0xF6F7F9);  // text, cursor, key tint

}  // namespace

LVOKeyboard::~LVOKeyboard() {
  if (Instance == this) Instance = nullptr;
  if (timer_) lv_timer_del(timer_);
}

LVO& LVOKeyboard::renderKeyboardLVO(LVO& parent) {
  if (!Instance) Instance = this;
  auto hide_action = [this](LVO&) { hide(); };

  LVO& backdrop = parent.object();
  lv_disp_t* disp = lv_disp_get_default();
  backdrop.size(lv_disp_get_hor_res(disp), lv_disp_get_ver_res(disp))
      .align(LV_ALIGN_CENTER, 0, 0)
      .bgOpa(150)
      .bgColor(backdrop_color)
      .borderWidth(0)
      .radius(0)
      .onClicked(hide_action)
      .hidden();

  LVO& panel = backdrop.object();
  panel.flexColumn()
      .width(600)
      .contentHeight()
      .align(LV_ALIGN_CENTER, 0, 0)
      .bgOpa(255)
      .bgColor(backdrop_color)
      .borderWidth(1)
      .borderColor(panel_border)
      .borderOpa(255)
      .outlineWidth(2)
      .outlineColor(panel_outline)
      .outlineOpa(255)
      .outlinePad(0)
      .shadowWidth(35)
      .shadowColor(panel_shadow)
      .shadowOpa(255)
      .pad(20);

  LVO& title = panel.label().text("Keyboard").fontSize24().textColor(light);

  LVO& textarea = panel.textarea()
                      .fullWidth()
                      .oneLine(true)
                      .onDefocused(hide_action)
                      .fontSize24()
                      .text("")
                      .bgOpa(255)
                      .bgColor(backdrop_color)
                      .textColor(light)
                      .borderColor(light, LV_PART_CURSOR | LV_STATE_FOCUSED);

  LVO& units = textarea.label().textColor(light).align(LV_ALIGN_RIGHT_MID, 0, 0);

  LVO& keyboard = panel.keyboard(LV_KEYBOARD_MODE_TEXT_LOWER)
                      .fullWidth()
                      .height(250)
                      .onReady([this](LVO&) {
                        apply();
                        hide();
                      })
                      .onCancel(hide_action);
  keyboard.keyboardTextarea(textarea);

  backdrop_ = backdrop.get();
  panel_ = panel.get();
  title_ = title.get();
  textarea_ = textarea.get();
  units_ = units.get();
  keyboard_ = keyboard.get();
  return panel;
}

LVOKeyboard& LVOKeyboard::setTitle(const std::string& title) {
  if (title_) lv_label_set_text(title_, title.c_str());
  return *this;
}

LVOKeyboard& LVOKeyboard::setUnits(const std::string& units) {
  if (units_) lv_label_set_text(units_, units.c_str());
  return *this;
}

LVOKeyboard& LVOKeyboard::setTarget(LVO& input) {
  target_ = &input;
  input.focused(false);
  lv_indev_reset(nullptr, input.get());
  if (textarea_) lv_textarea_set_text(textarea_, input.getText());
  return *this;
}

LVOKeyboard& LVOKeyboard::clearTarget() {
  target_ = nullptr;
  return *this;
}

LVOKeyboard& LVOKeyboard::numericMode() { return setMode(LV_KEYBOARD_MODE_NUMBER, 420); }

LVOKeyboard& LVOKeyboard::textMode() { return setMode(LV_KEYBOARD_MODE_TEXT_LOWER, 700); }

LVOKeyboard& LVOKeyboard::setMode(lv_keyboard_mode_t mode, lv_coord_t panelWidth) {
  if (!keyboard_) return *this;
  lv_keyboard_set_mode(keyboard_, mode);
  lv_obj_set_width(panel_, panelWidth);
  const lv_style_selector_t items = LV_PART_ITEMS;
  lv_obj_set_style_bg_color(keyboard_, light, items);
  lv_obj_set_style_bg_color(keyboard_, light, items | LV_STATE_CHECKED);
  lv_obj_set_style_bg_opa(keyboard_, 20, items);
  lv_obj_set_style_bg_opa(keyboard_, 40, items | LV_STATE_CHECKED);
  lv_obj_set_style_bg_opa(keyboard_, 10, items | LV_STATE_PRESSED);
  lv_obj_set_style_bg_opa(keyboard_, 30, items | LV_STATE_PRESSED | LV_STATE_CHECKED);
  lv_obj_set_style_text_color(keyboard_, light, items);
  lv_obj_set_style_text_color(keyboard_, light, items | LV_STATE_CHECKED);
  return *this;
}

LVOKeyboard& LVOKeyboard::show() {
  if (!backdrop_) return *this;
  lv_group_focus_obj(textarea_);
  lv_obj_clear_flag(backdrop_, LV_OBJ_FLAG_HIDDEN);
  lv_obj_invalidate(backdrop_);
  return *this;
}

void LVOKeyboard::showTimer(lv_timer_t* timer) {
  auto* keyboard = static_cast<LVOKeyboard*>(timer->user_data);
  keyboard->timer_ = nullptr;
  lv_timer_del(timer);
  keyboard->show();
}

LVOKeyboard& LVOKeyboard::showDelayed() {
  if (!backdrop_) return *this;
  if (timer_) lv_timer_del(timer_);
  timer_ = lv_timer_create(&LVOKeyboard::showTimer, 200, this);
  return *this;
}

LVOKeyboard& LVOKeyboard::hide() {
  if (!backdrop_) return *this;
  lv_obj_clear_state(textarea_, LV_STATE_FOCUSED);
  lv_obj_add_flag(backdrop_, LV_OBJ_FLAG_HIDDEN);
  return *this;
}

LVOKeyboard& LVOKeyboard::apply() {
  if (target_ && textarea_) target_->text(std::string(lv_textarea_get_text(textarea_)));
  return *this;
}

bool LVOKeyboard::isShown() const { return backdrop_ && !lv_obj_has_flag(backdrop_, LV_OBJ_FLAG_HIDDEN); }
