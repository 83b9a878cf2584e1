#include "graphics/BasePopup.h"

#include <gtest/gtest.h>

#include <string>

#include "graphics/nk.h"

namespace {

class CountingPopup : public BasePopup {
 public:
  using BasePopup::BasePopup;
  void render(nk_context* context) override {
    ++renders;
    last = context;
    // A popup that closes itself from its drawing, as the keyboard does.
    if (renders == 2) hide();
  }
  int renders = 0;
  nk_context* last = nullptr;
};

TEST(BasePopup, ShowAndHideRaiseChangedAndSetOpen) {
  BasePopup popup(VTree().set("name", "popup"));
  EXPECT_FALSE(popup.open);
  EXPECT_FALSE(popup.changed);

  popup.show();
  EXPECT_TRUE(popup.open);
  EXPECT_TRUE(popup.changed);

  // The hosting screen takes the change; a second show raises it again.
  popup.changed = false;
  popup.show();
  EXPECT_TRUE(popup.open);
  EXPECT_TRUE(popup.changed);

  popup.changed = false;
  popup.hide();
  EXPECT_FALSE(popup.open);
  EXPECT_TRUE(popup.changed);

  nk_context context;
  popup.render(&context);  // the base draws nothing and changes nothing
  EXPECT_FALSE(popup.open);
}

TEST(BasePopup, OverrideIsReachedThroughTheBaseAndIsAComponentChild) {
  Component screen(VTree().set("name", "screen"));
  CountingPopup popup(VTree(&screen).set("name", "keyboard"));
  screen.init();
  ASSERT_EQ(screen.components().size(), 1u);
  EXPECT_EQ(screen.components()[0], &popup);

  nk_context context;
  BasePopup& base = popup;
  base.show();
  base.changed = false;
  base.render(&context);
  EXPECT_EQ(popup.renders, 1);
  EXPECT_EQ(popup.last, &context);
  EXPECT_TRUE(base.open);
  base.render(&context);
  EXPECT_FALSE(base.open);
  EXPECT_TRUE(base.changed);
}

}  // namespace
