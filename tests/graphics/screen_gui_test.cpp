/*
 * Runs ScreenGUI through simulated frames and checks the draw commands, the callbacks that ran and
 * the state left behind. The first tests need no frame: they call static helpers or a ScreenGUI on
 * a bare context. The others pass a page function to frame(), then look up texts, backgrounds and
 * borders in what was drawn. Input refers to what is already on screen, so a test draws once, taps
 * or holds a label and draws again to see the effect. Popup flags and keypad state live in the
 * test, outside the page function, and so carry over from frame to frame.
 */
#include "graphics/ScreenGUI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "NkFixture.h"

namespace {

using test::NkFixture;

// Names match exactly: a capital letter, a trailing space, an unknown name or no name at all gives
// dark_gray_5.
TEST(ScreenGUI, NamedColors) {
  struct Case {
    const char* name;
    const Color& color;
  };
  const Case cases[] = {
      {"blue", Color::blue_4},        {"red", Color::red_3},           {"green", Color::green_4},
      {"orange", Color::orange_4},    {"gold", Color::gold_4},         {"Blue", Color::dark_gray_5},
      {"", Color::dark_gray_5},       {"purple", Color::dark_gray_5},  {"red ", Color::dark_gray_5},
  };
  for (const auto& c : cases) EXPECT_EQ(ScreenGUI::namedColor(c.name), c.color) << '"' << c.name << '"';
}

TEST(ScreenGUI, FormatGivesEmptyTextForPatternsThatDoNotFit) {
  EXPECT_EQ(ScreenGUI::format("{:.1f} V", 3.14159), "3.1 V");
  EXPECT_EQ(ScreenGUI::format("<{}>", std::string("a")), "<a>");
  EXPECT_EQ(ScreenGUI::format("{}: {:+.0f}V", "HV", 1500.4), "HV: +1500V");
  // A type the pattern rejects, an unclosed brace and more fields than arguments all end in empty
  // text, so no exception reaches the page.
  EXPECT_EQ(ScreenGUI::format("{:d}", 2.0), "");
  EXPECT_EQ(ScreenGUI::format("{:d}", std::string("x")), "");
  EXPECT_EQ(ScreenGUI::format("{", 1.0), "");
  EXPECT_EQ(ScreenGUI::format("{} {}", 1.0), "");
  EXPECT_EQ(ScreenGUI::format("{} {} {}", "a", 1.0), "");
}

// Rounding is towards the larger number, so 61.2 becomes 62 and shows "01:02", while -5.5 becomes
// -5 and shows "-00:05". Minutes are not carried into hours: 6000 seconds are "100:00".
// Not-a-number shows as zero.
TEST(ScreenGUI, FormatMinutesRoundsUpToWholeSeconds) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{0, "00:00"},      {59.5, "01:00"},   {61.2, "01:02"},
                        {119.5, "02:00"},  {6000, "100:00"},  {0.001, "00:01"},
                        {-5.5, "-00:05"},  {-61, "-01:01"},   {std::nan(""), "00:00"}};
  for (const auto& c : cases) EXPECT_EQ(ScreenGUI::formatMinutes(c.seconds), c.text) << c.seconds;
}

// In these cases the decimals are the digits asked for less the value's power of ten, kept between
// 0 and the digits asked for. For 123.456 with 4 that is 4 - 2 = 2 decimals, "123.46"; for 12345
// with 3 it is 3 - 4, raised to 0; for 0.05 with 2 it is 2 + 2, cut to 2.
TEST(ScreenGUI, FormatSignificant) {
  struct Case {
    double value;
    int digits;
    const char* text;
  };
  const Case cases[] = {{123.456, 4, "123.46"}, {0.5, 3, "0.500"},     {12345, 3, "12345"}, {0, 2, "0.00"},
                        {-123.456, 4, "-123.46"}, {0.05, 2, "0.05"}, {9.99, 2, "9.99"},  {1000, 3, "1000"}};
  for (const auto& c : cases) EXPECT_EQ(ScreenGUI::formatSignificant(c.value, c.digits), c.text) << c.value;
  // Infinity has no power of ten to work from and is printed as it is.
  EXPECT_EQ(ScreenGUI::formatSignificant(std::numeric_limits<double>::infinity(), 2), "inf");
}

TEST(ScreenGUI, FramesStartOpaqueOnBlackAndFade) {
  nk_context ctx;
  nk_init_default(&ctx, nullptr);
  ScreenGUI gui(&ctx, 0.5, 800, 480);
  EXPECT_EQ(gui.alpha, 1.0);
  EXPECT_EQ(gui.background, Color::black);
  // The second argument is itself the fraction of the way to go, not multiplied by the time step:
  // 1 goes to 0.75 and then to 0.5625.
  gui.fadeAlpha(0, 0.25).fadeAlpha(0, 0.25);
  EXPECT_DOUBLE_EQ(gui.alpha, 0.5625);
  float out = 0;
  gui.writeAlpha(out);
  EXPECT_FLOAT_EQ(out, 0.5625f);
  // Factor time step x rate = 1: all the way.
  gui.fadeBackground(Color::white, 2);
  EXPECT_EQ(gui.background, Color::white);
  // Time step 0.5 x rate 1 goes halfway. Red runs from 255 to 16, the theme's black not being
  // zero, and stops at 135.5, so channels keep fractions between frames.
  gui.fadeBackground(Color::black, 1);
  EXPECT_FLOAT_EQ(gui.background.r, (255 + 16) / 2.0f);
}

class ScreenGUITest : public NkFixture {
 protected:
  // The cursor of the progress bar drawn in the last frame: a filled
  // rectangle in the cursor colour.
  const nk_command* progressCursor() const {
    for (const auto& c : commands())
      if (c.type == NK_COMMAND_RECT_FILLED && c.color == ctx_.style.progress.cursor_normal.color) return &c;
    // No match means that the bar was drawn without a cursor, which is what a fraction of 0 looks
    // like.
    return nullptr;
  }
};

// Values below 0 and above the maximum are clamped, and a maximum of 0 gives an empty bar. The bar
// resolves thousandths: 0.0004 of 1 disappears, 0.001 of 1 is still drawn.
TEST_F(ScreenGUITest, ProgressBarIsClampedToItsMaximum) {
  // A colour of its own lets progressCursor tell the cursor from the other filled rectangles.
  ctx_.style.progress.cursor_normal = nk_style_item_color(nk_rgba(1, 2, 3, 255));
  ctx_.style.progress.padding = nk_vec2(0, 0);
  struct Case {
    double value, maximum, fraction;
  };
  const Case cases[] = {{-5, 10, 0}, {15, 10, 1}, {0.0004, 1, 0}, {5, 10, 0.5}, {0.001, 1, 0.001}, {3, 0, 0}};
  for (const auto& c : cases) {
    frame([&](ScreenGUI& gui) { gui.rowDynamic(1, 30).progress(c.value, c.maximum).label("after"); });
    const nk_command* cursor = progressCursor();
    if (c.fraction == 0) {
      EXPECT_EQ(cursor, nullptr) << c.value << " of " << c.maximum;
      continue;
    }
    ASSERT_NE(cursor, nullptr) << c.value << " of " << c.maximum;
    // This comes to 786, so 5 of 10 must be 393 wide and 0.001 of 1 must be 0.786 wide.
    const float full = 798 - 2 * 2 - 2 * 4;
    EXPECT_NEAR(cursor->rect.w, full * c.fraction, 1e-3) << c.value << " of " << c.maximum;
  }
  // The last case has a maximum of 0, and the label chained after the bar is still drawn.
  EXPECT_EQ(count("after"), 1);
}

TEST_F(ScreenGUITest, EveryButtonPressFiresEvent20) {
  std::vector<std::string> order;
  int plain = 0, colour = 0, selected = 0;
  auto page = [&](ScreenGUI& gui) {
    // Connected anew in each frame, yet the order below holds one "event" per press, so
    // connections do not pile up from frame to frame.
    gui.get(EVENT_BUTTON_PRESSED).connect([&] { order.push_back("event"); });
    gui.rowDynamic(5, 40);
    if (gui.button("plain")) ++plain;
    gui.button([&] { order.push_back("function"); }, "fn");
    if (gui.button("colour", "green")) ++colour;
    if (gui.button("sel", false, "gold")) ++selected;
    gui.spacer();
  };
  frame(page);
  EXPECT_EQ(presses_, 0);
  for (const char* label : {"plain", "fn", "colour", "sel"}) {
    tap(label);
    frame(page);
  }
  EXPECT_EQ(presses_, 4);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(colour, 1);
  EXPECT_EQ(selected, 1);
  // The function button fires the event before its function.
  EXPECT_EQ(order, (std::vector<std::string>{"event", "event", "function", "event", "event"}));
}

// The empty function does no harm while the button is merely drawn; the exception comes in the
// frame that takes in the press.
TEST_F(ScreenGUITest, EmptyButtonFunctionThrowsWhenPressed) {
  auto page = [&](ScreenGUI& gui) { gui.rowDynamic(1, 40).button(ScreenGUI::Function{}, "x"); };
  frame(page);
  tap("x");
  EXPECT_THROW(frame(page), std::bad_function_call);
}

// A selected button shows its colour at rest and the theme's when pressed; an unselected one does
// the reverse. Both work on a copy of the style, so "plain", drawn after them, keeps the theme's
// look.
TEST_F(ScreenGUITest, ColourButtonsCopyTheButtonStyle) {
  auto page = [&](ScreenGUI& gui) {
    gui.applyColors().applyMetrics();
    gui.rowDynamic(3, 40);
    gui.button("on", true, "green");
    gui.button("off", false, "green");
    gui.button("plain");
  };
  frame(page);
  const nk_color theme = Color::dark_gray_5, green = Color::green_4;
  EXPECT_EQ(backgroundOf("on")->color, green);
  EXPECT_EQ(backgroundOf("off")->color, theme);
  EXPECT_EQ(backgroundOf("plain")->color, theme);

  // Pressed: the selected one shows the theme's normal look, the other its colour.
  hold("off");
  frame(page);
  EXPECT_EQ(backgroundOf("off")->color, green);
  release();
  frame(page);
  hold("on");
  frame(page);
  EXPECT_EQ(backgroundOf("on")->color, theme);
  release();
  frame(page);
  EXPECT_EQ(backgroundOf("on")->color, green);  // hovered
  // The context's own style is untouched.
  EXPECT_EQ(ctx_.style.button.normal.color, theme);
  EXPECT_EQ(ctx_.style.button.active.color, static_cast<nk_color>(Color::blue_4));
}

TEST_F(ScreenGUITest, ThemeKeepsButtonBordersBlackInEveryState) {
  bool themed = false;
  auto page = [&](ScreenGUI& gui) {
    if (themed) gui.applyColors().applyMetrics();
    gui.rowDynamic(1, 40).button("b");
  };
  frame(page);
  hold("b");
  frame(page);
  // The table alone leaves the pressed border transparent.
  EXPECT_EQ(borderOf("b")->color.a, 0);
  themed = true;
  // The button is still held from before, so this frame shows the pressed look with the theme
  // applied.
  frame(page);
  const nk_command* border = borderOf("b");
  EXPECT_EQ(border->color, static_cast<nk_color>(Color::black));
  EXPECT_EQ(border->line_thickness, 3);
  EXPECT_EQ(border->rounding, 6);
  EXPECT_EQ(backgroundOf("b")->color, static_cast<nk_color>(Color::blue_4));
  EXPECT_EQ(textCommand("b")->color, static_cast<nk_color>(Color::light_gray_5));
  release();
  frame(page);
  EXPECT_EQ(borderOf("b")->color, static_cast<nk_color>(Color::black));
}

TEST_F(ScreenGUITest, RowTemplateGroupsAndSpaces) {
  int group_calls = 0;
  frame([&](ScreenGUI& gui) {
    gui.rowTemplate({{0.25f, [&] { gui.labelLeft("quarter"); }}, {0.75f, [&] { gui.labelLeft("rest"); }}}, 30);
    gui.rowDynamic(2, 60);
    // The group fills the first cell of the two-column row and "beside" the second. The trailing 2
    // is the number of columns inside the group.
    gui.group(
        [&] {
          ++group_calls;
          gui.labelLeft("g0").labelLeft("g1");
        },
        2);
    gui.labelCentered("beside");
    // Positions here are fractions of the full 786 without a gap taken off, so 0.5 starts 393 to
    // the right of the left edge.
    gui.layoutSpace(100, [&] { gui.spacePush(0.5f, 0, 0.5f, 1).labelLeft("right half"); });
    gui.label("{:.2f}", 1.0 / 3).label("{} = {:.0f}", "x", 2.0);
  });
  EXPECT_EQ(group_calls, 1);
  // Two columns share the 786 less one gap of 4, that is 782. The first takes 195.5, so "rest"
  // begins at 7 + 195.5 + 4 = 206.5.
  const float left = 7, shared = 786 - 4;
  EXPECT_FLOAT_EQ(textCommand("quarter")->rect.x, left);
  EXPECT_FLOAT_EQ(textCommand("rest")->rect.x, left + 0.25f * shared + 4);
  // The group's first row has two columns inside its padding.
  const nk_command* g0 = textCommand("g0");
  const nk_command* g1 = textCommand("g1");
  ASSERT_TRUE(g0 && g1);
  EXPECT_FLOAT_EQ(g0->rect.x, left + 4);
  EXPECT_GT(g1->rect.x, g0->rect.x);
  EXPECT_FLOAT_EQ(g0->rect.y, g1->rect.y);
  EXPECT_FLOAT_EQ(textCommand("right half")->rect.x, left + 393);
  EXPECT_EQ(count("0.33"), 1);
  EXPECT_EQ(count("x = 2"), 1);
  EXPECT_EQ(count("beside"), 1);
}

TEST_F(ScreenGUITest, GroupContentIsSkippedWhenTheGroupIsClipped) {
  int calls = 0;
  frame([&](ScreenGUI& gui) {
    // A row of 470 leaves no visible room below it, so the group that follows is clipped and its
    // content function must not run.
    gui.rowDynamic(1, 470).spacer();
    gui.group([&] { ++calls; }, 1);
    gui.rowDynamic(1, 0).label("still drawn?");
  });
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(count("still drawn?"), 0);
}

// ---------------------------------------------------------------------------
// Popups

TEST_F(ScreenGUITest, ClosedPopupDrawsNothing) {
  bool open = false;
  int bodies = 0;
  frame([&](ScreenGUI& gui) { gui.popup(open, "p", [&](const ScreenGUI::Function&) { ++bodies; }); });
  EXPECT_FALSE(open);
  EXPECT_EQ(bodies, 0);
  // Only the window itself: its background and border.
  EXPECT_EQ(commands().size(), 2u);
}

TEST_F(ScreenGUITest, MessagePopupClosesWithExit) {
  bool open = true;
  int bodies = 0;
  auto page = [&](ScreenGUI& gui) {
    gui.applyColors().applyMetrics();
    gui.popup(open, "alarm", "Door open", [&](const ScreenGUI::Function&) {
      ++bodies;
      gui.rowDynamic(1, 0).labelCentered("details");
    });
  };
  frame(page);
  EXPECT_EQ(bodies, 1);
  EXPECT_EQ(count("Door open"), 1);
  EXPECT_EQ(count("details"), 1);
  EXPECT_EQ(backgroundOf("Exit")->color, static_cast<nk_color>(Color::red_3));
  // The window takes the theme's metrics from the frame after the one that set them.
  frame(page);
  EXPECT_EQ(bodies, 2);
  // The popup sits at the window's content origin, 796 x 480, clipped to the window.
  const nk_command* message = textCommand("Door open");
  EXPECT_EQ(message->clip.x, 1 + 6 + 3 - 1);
  EXPECT_EQ(message->clip.y, 1 + 6 + 6);
  EXPECT_EQ(message->clip.x + message->clip.w, 799);

  // The tap is taken in by the next frame, which still draws the body, clears the flag and counts
  // one press.
  tap("Exit");
  frame(page);
  EXPECT_FALSE(open);
  EXPECT_EQ(presses_, 1);
  frame(page);
  EXPECT_EQ(bodies, 3);  // drawn to its end in the frame that closed it, then no more
  EXPECT_EQ(count("Door open"), 0);
}

TEST_F(ScreenGUITest, PopupBodyMayCloseAndSecondPopupFails) {
  bool first = true, second = true;
  frame([&](ScreenGUI& gui) {
    // Calling close clears the caller's flag at once, as the check right after popup shows, not in
    // a later frame.
    gui.popup(first, "one", [](const ScreenGUI::Function& close) { close(); });
    EXPECT_FALSE(first);
    // One popup per window and frame: the second cannot open and is closed.
    gui.popup(second, "two", [](const ScreenGUI::Function&) { ADD_FAILURE() << "second popup drawn"; });
  });
  // The flag is cleared although the body never ran, so the caller is not left with a popup that
  // counts as open but is not on screen.
  EXPECT_FALSE(second);
}

// The exception leaves popup, but the popup has to be ended on the way out. Otherwise the label
// that follows would not land in the window.
TEST_F(ScreenGUITest, EmptyPopupBodyThrowsAndTheFrameCanGoOn) {
  bool open = true, later = true;
  int later_bodies = 0;
  frame([&](ScreenGUI& gui) {
    EXPECT_THROW(gui.popup(open, "p", ScreenGUI::PopupBody{}), std::bad_function_call);
    gui.rowDynamic(1, 0).label("window again");
  });
  EXPECT_EQ(count("window again"), 1);
  // A different popup in the next frame shows that nothing of the failed one is left to block it.
  frame([&](ScreenGUI& gui) { gui.popup(later, "q", [&](const ScreenGUI::Function&) { ++later_bodies; }); });
  EXPECT_EQ(later_bodies, 1);
}

// Draws the number popup on one state object that lasts across frames, and collects what its
// on-enter function receives.
class Keypad : public ScreenGUITest {
 protected:
  void draw() {
    frame([&](ScreenGUI& gui) {
      gui.applyColors().applyMetrics();
      gui.popup_float(state_, "hv", "High voltage", "{:+.0f}V", [&](double v) { entered_.push_back(v); });
    });
  }
  // The key is looked up in the frame already drawn, so a test must call draw() before its first
  // press.
  void press(const std::string& key) {
    tap(key);
    draw();
  }
  void type(const std::vector<std::string>& keys) {
    for (const auto& k : keys) press(k);
  }

  // Open, with no text typed and a current value of 1500.
  ScreenGUI::FloatEditState state_{true, "", 1500};
  std::vector<double> entered_;
};

TEST_F(Keypad, ShowsTheKeysAndTheValueBeforeTyping) {
  draw();
  for (const char* key : {"7", "8", "9", "4", "5", "6", "1", "2", "3", "-", "0", ".", "Clear", "Enter", "Exit"})
    EXPECT_EQ(count(key), 1) << key;
  EXPECT_EQ(count("Test"), 12);
  EXPECT_EQ(count("High voltage"), 1);
  // While the text is empty the display shows the current value through the given pattern; once
  // something is typed it shows the text.
  EXPECT_EQ(count("+1500V"), 1);
  EXPECT_EQ(backgroundOf("Enter")->color, static_cast<nk_color>(Color::blue_4));
  EXPECT_EQ(backgroundOf("Clear")->color, static_cast<nk_color>(Color::red_3));
  // Four rows of three, in reading order.
  struct nk_rect seven, nine, four, dot;
  // The rectangles are filled in by the search, so a key that is not found has to end the test
  // before its position is compared.
  ASSERT_TRUE(nk_sim_find_text(&ctx_, "7", &seven));
  ASSERT_TRUE(nk_sim_find_text(&ctx_, "9", &nine));
  ASSERT_TRUE(nk_sim_find_text(&ctx_, "4", &four));
  ASSERT_TRUE(nk_sim_find_text(&ctx_, ".", &dot));
  EXPECT_EQ(seven.y, nine.y);
  EXPECT_LT(seven.x, nine.x);
  EXPECT_GT(four.y, seven.y);
  EXPECT_GT(dot.y, four.y);
}

TEST_F(Keypad, EditsTheText) {
  draw();
  // The second point is ignored, since the text already has one: "1", "1.", "1.5", "1.5".
  type({"1", ".", "5", "."});
  EXPECT_EQ(state_.text, "1.5");
  EXPECT_EQ(count("1.5"), 1);  // the display shows what was typed
  // The sign key works on the front of the text wherever typing stands, and a second press takes
  // the sign off again.
  type({"-"});
  EXPECT_EQ(state_.text, "-1.5");
  type({"-"});
  EXPECT_EQ(state_.text, "1.5");
  type({"Clear", "1", "-"});
  EXPECT_EQ(state_.text, "-1");
  type({"Test"});
  EXPECT_EQ(state_.text, "-1");
  // Four keys, the sign twice, three after that and "Test" make ten. "Test" counts as a press but
  // leaves the text alone.
  EXPECT_EQ(presses_, 10);  // every key, "Test" included
  EXPECT_TRUE(entered_.empty());
  EXPECT_TRUE(state_.open);
}

TEST_F(Keypad, EnterReadsTheNumberAndCloses) {
  draw();
  type({"-", "2", "5", ".", "5", "Enter"});
  // -25.5 has an exact binary form, so comparing without a tolerance is sound.
  EXPECT_EQ(entered_, std::vector<double>{-25.5});
  EXPECT_EQ(state_.value, -25.5);
  EXPECT_FALSE(state_.open);
  EXPECT_EQ(presses_, 6);
  draw();
  EXPECT_EQ(count("Enter"), 0);
}

// Empty text, a lone sign and a lone point hold no number. Enter still closes the popup, and the
// old value 7 stays in the state.
TEST_F(Keypad, TextWithoutANumberKeepsTheValue) {
  state_.value = 7;
  for (const std::vector<std::string>& keys :
       {std::vector<std::string>{"Clear", "Enter"}, {"-", "Enter"}, {".", "Enter"}}) {
    // Enter closed the popup in the previous round, so it is reopened with empty text for the next
    // set of keys.
    state_.open = true;
    state_.text.clear();
    draw();
    type(keys);
    EXPECT_FALSE(state_.open);
    EXPECT_EQ(state_.value, 7);
  }
  // On-enter still runs, with the value kept.
  EXPECT_EQ(entered_, (std::vector<double>{7, 7, 7}));
}

// Uses a page of its own because draw() always passes a working function. The value is stored
// before on-enter is called, so it is already 3 when the exception comes out.
TEST_F(Keypad, EmptyOnEnterThrowsWhenEnterIsPressed) {
  auto page = [&](ScreenGUI& gui) {
    gui.popup_float(state_, "hv", "High voltage", "{}", std::function<void(double)>{});
  };
  frame(page);
  tap("3");
  frame(page);
  tap("Enter");
  EXPECT_THROW(frame(page), std::bad_function_call);
  EXPECT_EQ(state_.value, 3);
}

// The typed "9" is dropped: on-enter does not run and the value stays at 1500.
TEST_F(Keypad, ExitClosesWithoutEntering) {
  draw();
  type({"9", "Exit"});
  EXPECT_FALSE(state_.open);
  EXPECT_TRUE(entered_.empty());
  EXPECT_EQ(state_.value, 1500);
}

}  // namespace
