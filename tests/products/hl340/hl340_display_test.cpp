// The treatment monitor console's touch display on the simulated AM335x with
// manual time and the simulated console panel: its node and settings, the
// object tree of its screen (header, tab view and the four tabs with the
// console's IOs), the dose-rate chart's range, the beam icon, the widgets
// following the console through a treatment (each state of it read on the
// screen and written as a picture of the display's frame), and the display
// below anything but a console.
#include "products/hl340/HL340GUI.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/AdminManager.h"
#include "core/net/NetworkManager.h"
#include "devices/SimulatedI2C.h"
#include "products/hl340/HL340.h"
#include "sim/Hl340CounterFirmware.h"
#include "sim/Hl340Panel.h"
#include "sim/SignalSources.h"
#include "std/filesystem.h"
#include "std/platform/window_layer.h"
#include "support/CapturedOutput.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"
#include "support/TimerClock.h"

// Named: a unity batch shares one unnamed namespace with the console's other tests.
namespace hl340_display_test {

using Key = sim::Hl340Panel::Key;
using Button = sim::Hl340Panel::Button;

// Plain ints, since tcs() hands them straight to the console's tdcs_state value, which stands in
// for what the control system would report.
constexpr int kTcsIdle = 0, kTcsBeamOn = 2, kTcsComplete = 4;

// --- reading the object tree ---------------------------------------------------

const LVO& child(const LVO& parent, std::size_t index) {
  const auto& children = parent.getChildren();
  // Stepping an iterator past the end is undefined, so a wrong index throws instead. Asking for
  // the fifth child of a widget with four gives "child 4 of 4", which ends the test with a
  // readable message.
  if (index >= children.size())
    throw std::out_of_range("child " + std::to_string(index) + " of " + std::to_string(children.size()));
  // std::next walks from the first child, so the index is the order in the container. The result
  // refers into the parent's own container and must not be kept once that widget is destroyed.
  return *std::next(children.begin(), static_cast<std::ptrdiff_t>(index));
}
std::size_t count(const LVO& parent) { return parent.getChildren().size(); }
std::string text(const LVO& lvo) { return lvo.getText(); }
// This is the width set in the style, not the laid-out one. A widget made as wide as its parent
// answers LV_PCT(100) and not a number of pixels, which is why the tests compare with LV_PCT. For
// pixels on the screen read the object's coords.
lv_coord_t width(const LVO& lvo) { return lv_obj_get_style_width(lvo.get(), LV_PART_MAIN); }
lv_coord_t height(const LVO& lvo) { return lv_obj_get_style_height(lvo.get(), LV_PART_MAIN); }
int grow(const LVO& lvo) { return lv_obj_get_style_flex_grow(lvo.get(), LV_PART_MAIN); }
// Fonts are compared by address with LVGL's built-in font objects, so two fonts that look alike
// are still told apart.
const lv_font_t* font(const LVO& lvo) { return lv_obj_get_style_text_font(lvo.get(), LV_PART_MAIN); }
bool scrollable(const LVO& lvo) { return lv_obj_has_flag(lvo.get(), LV_OBJ_FLAG_SCROLLABLE); }
// lv_obj_check_type wants exactly this class. A widget of a class derived from it answers false.
bool is(const LVO& lvo, const lv_obj_class_t& type) { return lv_obj_check_type(lvo.get(), &type); }

// Padding top, bottom, left, right.
std::vector<int> padding(const LVO& lvo) {
  const lv_obj_t* o = lvo.get();
  // Callers rely on this order: expectTab takes element 0 as the top, and the tab test compares
  // with {10, 10, 150, 150}.
  return {lv_obj_get_style_pad_top(o, LV_PART_MAIN), lv_obj_get_style_pad_bottom(o, LV_PART_MAIN),
          lv_obj_get_style_pad_left(o, LV_PART_MAIN), lv_obj_get_style_pad_right(o, LV_PART_MAIN)};
}
// The three placements mean something only under the flex layout, so the layout is asked first.
// Placement styles left on an object without flex would centre nothing.
bool flexCentred(const LVO& lvo) {
  const lv_obj_t* o = lvo.get();
  return lv_obj_get_style_layout(o, LV_PART_MAIN) == LV_LAYOUT_FLEX &&
         lv_obj_get_style_flex_main_place(o, LV_PART_MAIN) == LV_FLEX_ALIGN_CENTER &&
         lv_obj_get_style_flex_cross_place(o, LV_PART_MAIN) == LV_FLEX_ALIGN_CENTER &&
         lv_obj_get_style_flex_track_place(o, LV_PART_MAIN) == LV_FLEX_ALIGN_CENTER;
}

// How a tab shows one IO.
struct Shown {
  // The kind picks the checks in expectTab. A column has its label and its text area as children 0
  // and 1, a checkbox carries the label as its own text, and a button has the label in its last
  // child.
  enum Kind { column, checkbox, button } kind;
  // Not owned. The tables point at members of the console and of the test's root, which outlive
  // the checks.
  const IOBase* io;
  // Compared for columns only. The entries are filled by position, so a checkbox that wants a
  // pad_top has to name a font, a readonly and a width on the way there, as the DHCP entry of the
  // network tab does.
  const lv_font_t* font = &lv_font_montserrat_20;
  // False means the flag is not checked at all; it does not demand that the input can be written.
  bool readonly = false;  // made read-only by the display (else as the IO is)
  lv_coord_t width = -1;  // -1: not checked
  int pad_top = -1;  // -1: not checked
};

// A column or row of an IO: its label, then its input showing the value.
void expectIO(const LVO& widget, const IOBase& io, const std::string& where) {
  SCOPED_TRACE(where + " " + io.getPath());
  // More than two children are accepted, as only the first two are looked at. The assertion leaves
  // this helper alone, and the caller carries on after it.
  ASSERT_GE(count(widget), 2u);
  EXPECT_TRUE(is(child(widget, 0), lv_label_class));
  EXPECT_EQ(text(child(widget, 0)), io.getLabel());
  EXPECT_TRUE(is(child(widget, 1), lv_textarea_class));
  // The expected text is taken from the IO now, while the widget holds what the last show() gave
  // it. A cycle() between the two can make a correct screen fail.
  EXPECT_EQ(text(child(widget, 1)), io.displayString());
}

// Checks one container against a table, entry by entry and by position, so the table must follow
// the order on the screen. An IO added to a tab needs its entry at the same place here.
void expectTab(const LVO& tab, const std::vector<Shown>& shown, const std::string& name) {
  SCOPED_TRACE(name);
  // Stops before the loop, because with fewer widgets than entries child() would throw instead of
  // naming the tab.
  ASSERT_EQ(count(tab), shown.size()) << "exactly these IOs";
  for (std::size_t i = 0; i < shown.size(); ++i) {
    const Shown& s = shown[i];
    const LVO& widget = child(tab, i);
    const std::string where = name + " #" + std::to_string(i);
    switch (s.kind) {
      case Shown::column: {
        expectIO(widget, *s.io, where);
        const LVO& input = child(widget, 1);
        EXPECT_EQ(font(input), s.font) << where;
        if (s.readonly) {
          EXPECT_TRUE(input.isReadonly()) << where;
        }
        if (s.width >= 0) {
          EXPECT_EQ(width(input), s.width) << where;
        }
        break;
      }
      case Shown::checkbox:
        EXPECT_TRUE(is(widget, lv_checkbox_class)) << where;
        EXPECT_EQ(text(widget), s.io->getLabel()) << where;
        break;
      case Shown::button:
        EXPECT_TRUE(is(widget, lv_btn_class)) << where;
        ASSERT_GE(count(widget), 1u);
        // The label is looked for at the end, so that whatever the button holds ahead of it does
        // not matter.
        EXPECT_EQ(text(child(widget, count(widget) - 1)), s.io->getLabel()) << where;
        break;
    }
    if (s.pad_top >= 0) {
      EXPECT_EQ(padding(widget)[0], s.pad_top) << where;
    }
  }
}

// --- the console with its display ------------------------------------------------

struct Hl340Display : test::TimerClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  test::TestRoot root;
  std::shared_ptr<sim::Hl340Panel> panel;
  // Declared after the board, the root and the panel it works with, so that even without TearDown
  // it would be destroyed before them.
  std::unique_ptr<HL340> product;
  // The next value is sent after an increment, so the first heartbeat the console gets is 2.
  unsigned int heartbeat = 1;
  // Counts over the whole test, not per call of cycle(), so the heartbeat keeps its rhythm from
  // one call to the next.
  int cycles = 0;

  void SetUp() override {
    TimerClockedTest::SetUp();
    // The display's window stays offscreen: its frame is read back from GL.
    unsetenv("DISPLAY");
    // LVGL keeps its state in globals. What an earlier test in the same process left there has to
    // go before this console brings up its display.
    lv_deinit();
    // The images have to be in the device root, and the beam source and the panel on the board,
    // before the console is built further down.
    test::install_stub_firmware(device, {sim::hl340::kCounterImage, sim::hl340::kPru1Image});
    setBeam(false);
    panel = std::make_shared<sim::Hl340Panel>(simulated.machine(), sim::Hl340Panel::Settings{});
    simulated->startFirmware(panel, sim::FirmwareSite{&simulated.machine()});
    VTree tree;
    // The tree handed to the constructor hangs under the test's root, so root.init() and the later
    // evaluate() and updateOutputs() reach the console through it.
    tree.setParent(&root);
    product = std::make_unique<HL340>(tree);
    root.init();
  }
  void TearDown() override {
    // The console goes first, while LVGL and the window layer still exist, because its display
    // owns widgets in them. Then LVGL goes, then the window server, and the base class's clock
    // last.
    test::stop_and_destroy(product, &root.async);
    lv_deinit();
    window_layer::clear_faults();
    window_layer::stop_server();
    TimerClockedTest::TearDown();
  }
  // Refers to a member of the console, so it is valid only between SetUp and TearDown.
  HL340GUI& gui() { return product->display_gui; }
  // One run of the display's routine: the first builds the screen; each
  // brings the widgets up to date, then the layer draws what changed.
  void show() { gui().handleRoutine(); }
  // Puts a new pulse source in place of the previous one; the flag decides whether it pulses. The
  // console notices only in the cycles that follow.
  void setBeam(bool on) {
    simulated->analog().setSource(sim::hl340::kPulseSource, std::make_shared<sim::PulseSource>(2000.0, on));
  }
  // Control cycles of 1 ms with the control system's heartbeat moving.
  void cycle(int n = 1) {
    for (int i = 0; i < n; ++i) {
      // Every second cycle sends a new value. From a fresh fixture cycle(5) sends 2 and 3, in
      // cycles 2 and 4, and the next cycle(5) sends 4, 5 and 6. A heartbeat that stood still would
      // count as a lost control system.
      if ((++cycles % 2) == 0) product->control_system_heartbeat.value.set(++heartbeat);
      // The same millisecond is given to the board (1) and to the test's clock (0.001 s) before
      // the console evaluates, so that its inputs and its time agree. The display is not run here:
      // widgets keep their old content until show().
      simulated->advance(1);
      step(0.001);
      root.evaluate();
      root.updateOutputs();
    }
  }
  // Gives the console what the control system sends for a treatment. The values belong together:
  // in the control system's fault test a code of 2 or a threshold of 0 makes the console ask for
  // PREP instead. It takes effect in the next cycle().
  void authorise() {
    HL340TCS& tcs = product->treatment_controller;
    tcs.authorization_code.value.set(1);
    tcs.session_id_int.value.set(1001);
    tcs.tcs_ready_permit_granted.value.set(true);
    product->dose.max_threshold.value.set(24000.0);
  }
  void tcs(int state) { product->treatment_controller.tdcs_state.value.set(state); }

  // The parts of the screen.
  const LVO& page() { return child(gui().screen, 0); }
  // These accessors look the widget up by its position each time, so they need a screen that
  // show() has already built; before that child() throws. A widget inserted into the layout shifts
  // the indices after it, and this is the one place to adapt them.
  const LVO& header() { return child(page(), 0); }
  const LVO& beamColumn() { return child(header(), 0); }
  const LVO& beamText() { return child(beamColumn(), 1); }
  const LVO& statusColumn() { return child(header(), 1); }
  const LVO& stateBox() { return child(child(statusColumn(), 0), 0); }
  const LVO& levels() { return child(child(statusColumn(), 0), 1); }
  const LVO& indicators() { return child(statusColumn(), 1); }
  const LVO& tabs() { return child(page(), 1); }
  const LVO& tab(std::size_t index) { return child(tabs(), index); }
  // Child 0 of the Home tab is the progress bar; child 1 is the row that holds the dose column and
  // the rate column side by side.
  const LVO& doseRows() { return child(child(tab(0), 1), 0); }
  const LVO& deliveredDoseInput() { return child(child(doseRows(), 0), 1); }
  const LVO& rateColumn() { return child(child(tab(0), 1), 1); }
  // The rate column starts with a card, whose child 0 is the rate's label and child 1 the chart.
  const LVO& rateChart() { return child(child(rateColumn(), 0), 1); }
  // The cast does not look at the widget's class; is() with lv_chart_class does that.
  const lv_chart_t& chartOf(const LVO& chart) { return *static_cast<const lv_chart_t*>(chart.get()); }

  int frameWidth() { return gui().width.value.get(); }
  int frameHeight() { return gui().height.value.get(); }
  // Four bytes a pixel. It holds what was last drawn, so call show() after a change and before
  // reading it.
  std::vector<std::uint8_t> frame() { return window_layer::read_frame(frameWidth(), frameHeight()); }
  // The frame as a picture in build/screenshots.
  void picture(const std::string& name) {
    // The path is relative to the working directory of the test run.
    filesystem::create_dir("screenshots");
    EXPECT_TRUE(window_layer::write_png("screenshots/" + name + ".png", frameWidth(), frameHeight(), frame()));
  }
  // The pixel of the frame (read bottom row first) at a point of the screen.
  std::uint32_t rgbAt(const std::vector<std::uint8_t>& f, int x, int y) {
    // Screen rows count from the top and frame rows from the bottom, hence the flip. In a frame of
    // 1024 by 600 the point (0, 0) lies in row 599, at byte 599 * 1024 * 4 = 2453504.
    const std::size_t i = (static_cast<std::size_t>(frameHeight() - 1 - y) * frameWidth() + x) * 4;
    // Packs the pixel as 0xRRGGBB and drops the alpha byte, so red is the value shifted right by
    // 16 and blue its lowest byte.
    return (std::uint32_t(f[i]) << 16) | (std::uint32_t(f[i + 1]) << 8) | f[i + 2];
  }
};

TEST_F(Hl340Display, TheDisplaysNodeItsTwoSettingsAndItsConsole) {
  HL340GUI& d = gui();
  // The display finds its console through its place in the tree; Hl340DisplayAlone covers a
  // display with no console above it.
  EXPECT_EQ(d.console(), product.get());
  // The display component's detail replaces the one the console's display states.
  EXPECT_EQ(d.detail.get(), "LVGL manager, controls LVGL display and touch.");
  EXPECT_TRUE(d.hidden.get());
  // The cast turns the member's address into that of its Vertex base, the type findChild()
  // returns, so that the check is for the very same node and not just for one of that name.
  EXPECT_EQ(d.findChild("max_range_graph"), static_cast<Vertex*>(&d.max_range_graph));
  EXPECT_EQ(d.findChild("dose_graph_scale"), static_cast<Vertex*>(&d.dose_graph_scale));
  EXPECT_EQ(d.max_range_graph.detail.get(), "Max range of dose rate after a few samples.");
  EXPECT_EQ(d.max_range_graph.units.get(), "MU/s");
  EXPECT_EQ(d.max_range_graph.value.get(), 5.0);
  EXPECT_EQ(d.dose_graph_scale.detail.get(),
            "Divide the dose rate value by the scale factor so as not to exceed the INT16 range.");
  EXPECT_EQ(d.dose_graph_scale.value.get(), 1.0);
  EXPECT_EQ(product->i2c2.findChild("touch"), static_cast<Vertex*>(&d.touch)) << "the touch panel on bus 2";
}

TEST_F(Hl340Display, TheBeamIconsDescriptorAndItsPixels) {
  EXPECT_EQ(Beamon.header.w, 53u);
  EXPECT_EQ(Beamon.header.h, 50u);
  // The format is pinned both as a number and as LVGL's constant: should the enumeration change,
  // the second check fails although the descriptor stayed the same.
  EXPECT_EQ(Beamon.header.cf, 5u);
  EXPECT_EQ(Beamon.header.cf, static_cast<std::uint32_t>(LV_IMG_CF_TRUE_COLOR_ALPHA));
  // 53 * 50 pixels of 4 bytes each are 10600. A size that disagrees with the header would make the
  // pixel reads below run past the data.
  EXPECT_EQ(Beamon.data_size, 10600u);
  ASSERT_NE(Beamon.data, nullptr);
  // Rows lie from the top, with red, green, blue and alpha for each pixel. The centre (26, 25)
  // starts at (25 * 53 + 26) * 4 = 5404, and the last corner (52, 49) at 10596, the final four
  // bytes.
  const auto pixel = [](int x, int y) { return Beamon.data + (y * 53 + x) * 4; };
  EXPECT_EQ(pixel(0, 0)[3], 0) << "the corners are transparent";
  EXPECT_EQ(pixel(52, 49)[3], 0);
  EXPECT_EQ(pixel(26, 25)[3], 255) << "the centre is opaque";
  const std::uint8_t* disc = pixel(26, 40);  // below the centre, between two blades
  EXPECT_EQ(disc[3], 255);
  EXPECT_GT(disc[0], 0xF0);
  EXPECT_GT(disc[1], 0xB0);
  EXPECT_LT(disc[2], 0x60) << "yellow";
  const std::uint8_t* blade = pixel(26, 12);  // above the centre, in the upper blade
  EXPECT_LT(blade[0], 0x40);
  EXPECT_LT(blade[1], 0x40);
  int partial = 0;
  // Starts at the first alpha byte and steps from pixel to pixel; each comparison adds 0 or 1. A
  // rim cut hard, with alpha 0 or 255 only, would leave the count at 0.
  for (std::uint32_t i = 3; i < Beamon.data_size; i += 4) partial += Beamon.data[i] > 0 && Beamon.data[i] < 255;
  EXPECT_GT(partial, 0) << "the rim blends into the ground";
}

TEST_F(Hl340Display, TheHeaderHoldsTheBeamTheStateTheSelectorAndTheIndicators) {
  // The cycles let the console take in the panel and the heartbeat before the first show() builds
  // the screen.
  cycle(5);
  show();
  HL340& c = *product;
  ASSERT_EQ(count(gui().screen), 2u) << "the page, then the on-screen keyboard";
  EXPECT_EQ(child(gui().screen, 1).get(), gui().keyboard.getBackdrop());
  EXPECT_EQ(width(gui().screen), 1024) << "the screen object as the display made it";

  const LVO& p = page();
  EXPECT_EQ(width(p), LV_PCT(100));
  EXPECT_EQ(height(p), LV_PCT(100));
  EXPECT_FALSE(scrollable(p));
  ASSERT_EQ(count(p), 2u) << "the header and the tab view";

  const LVO& h = header();
  EXPECT_EQ(width(h), LV_PCT(100));
  EXPECT_EQ(height(h), 110);
  EXPECT_EQ(lv_obj_get_style_pad_row(h.get(), LV_PART_MAIN), 20);
  EXPECT_EQ(lv_obj_get_style_pad_column(h.get(), LV_PART_MAIN), 20);
  EXPECT_EQ(padding(h), (std::vector<int>{10, 10, 10, 10}));
  ASSERT_EQ(count(h), 2u);

  const LVO& beam = beamColumn();
  EXPECT_EQ(width(beam), 100);
  EXPECT_EQ(height(beam), LV_PCT(100));
  EXPECT_TRUE(flexCentred(beam));
  ASSERT_EQ(count(beam), 2u);
  const LVO& image = child(beam, 0);
  ASSERT_TRUE(is(image, lv_img_class));
  const auto& img = *static_cast<const lv_img_t*>(image.get());
  // The image keeps a pointer to the descriptor and not a copy, so the address itself can be
  // compared.
  EXPECT_EQ(img.src, &Beamon);
  EXPECT_EQ(img.src_type, LV_IMG_SRC_VARIABLE);
  EXPECT_EQ(img.pivot_x, 50);
  EXPECT_EQ(img.pivot_y, 50);
  EXPECT_EQ(img.angle, 0);
  EXPECT_EQ(width(image), 53);
  EXPECT_EQ(height(image), 50);
  EXPECT_FALSE(scrollable(image));
  EXPECT_TRUE(is(beamText(), lv_label_class));
  EXPECT_EQ(text(beamText()), "BEAM OFF");
  EXPECT_EQ(font(beamText()), &lv_font_montserrat_16);
  EXPECT_EQ(lv_obj_get_style_text_align(beamText().get(), LV_PART_MAIN), LV_TEXT_ALIGN_CENTER);

  const LVO& status = statusColumn();
  EXPECT_EQ(grow(status), 1);
  EXPECT_EQ(height(status), LV_PCT(100));
  ASSERT_EQ(count(status), 2u);
  const LVO& top = child(status, 0);
  EXPECT_EQ(height(top), 40);
  EXPECT_FALSE(scrollable(top));
  ASSERT_EQ(count(top), 2u);
  EXPECT_EQ(grow(stateBox()), 1);
  ASSERT_EQ(count(stateBox()), 1u);
  EXPECT_EQ(text(child(stateBox(), 0)), "System in OFF state");
  // The literal above pins the wording, and this check ties the widget to the console's message.
  // Either alone would let a fixed text or a changed message through.
  EXPECT_EQ(text(child(stateBox(), 0)), c.state_message.displayString());

  const LVO& selector = levels();
  ASSERT_TRUE(is(selector, lv_btnmatrix_class));
  EXPECT_EQ(width(selector), 200);
  const lv_obj_t* m = selector.get();
  ASSERT_EQ(lv_btnmatrix_get_btn_count(m), 2u);
  EXPECT_EQ(std::string(lv_btnmatrix_get_btn_text(m, 0)), "\xEF\x80\xA7 LOW");
  EXPECT_EQ(std::string(lv_btnmatrix_get_btn_text(m, 1)), "\xEF\x80\xA8 HIGH");
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(m, 0, LV_BTNMATRIX_CTRL_CHECKABLE));
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(m, 1, LV_BTNMATRIX_CTRL_CHECKABLE));
  // With this flag the two buttons behave as one choice: checking LOW clears HIGH.
  EXPECT_TRUE(lv_btnmatrix_get_one_checked(m));
  EXPECT_FALSE(lv_btnmatrix_has_btn_ctrl(m, 0, LV_BTNMATRIX_CTRL_CHECKED));
  EXPECT_TRUE(lv_btnmatrix_has_btn_ctrl(m, 1, LV_BTNMATRIX_CTRL_CHECKED)) << "HIGH at first";

  const LVO& row = indicators();
  EXPECT_EQ(grow(row), 1);
  // The order is that of the checkboxes on the screen and of the labels below. The last two are
  // the readbacks of the relays' sense lines.
  const DigitalIO* shown[] = {&c.power_state, &c.tcs_state, &c.cable_state, &c.relay_a_sense_line.readback,
                              &c.relay_b_sense_line.readback};
  const char* labels[] = {"Power", "TCS", "Q-Pulse", "Pause Relay", "Overflow Relay"};
  ASSERT_EQ(count(row), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    const LVO& indicator = child(row, i);
    // The two relay indicators show the opposite of their readback.
    const bool inverted = i >= 3;
    EXPECT_TRUE(is(indicator, lv_checkbox_class)) << i;
    EXPECT_EQ(text(indicator), labels[i]);
    EXPECT_EQ(text(indicator), shown[i]->getLabel());
    EXPECT_TRUE(indicator.isReadonly()) << i;
    // The comparison with the flag works as an exclusive or. Power at true gives true != false,
    // checked; a relay readback at true gives true != true, unchecked.
    EXPECT_EQ(indicator.isChecked(), shown[i]->value.get() != inverted) << labels[i];
  }
}

TEST_F(Hl340Display, TheTabViewAndTheFourTabsWithTheConsolesIOs) {
  HL340& c = *product;
  cycle(5);
  show();
  const LVO& view = tabs();
  ASSERT_TRUE(is(view, lv_tabview_class));
  const auto& tv = *static_cast<const lv_tabview_t*>(view.get());
  EXPECT_EQ(tv.tab_pos, LV_DIR_LEFT);
  EXPECT_EQ(tv.tab_size, 106);
  // The newline sets the name on a second line and also ends the hex escape before it. Without it
  // the A of Audio and Admin would be read as one more hex digit.
  EXPECT_EQ(tv.tab_names, (std::vector<std::string>{"\xEF\x80\x95\nHome", "\xEF\x80\xA8\nAudio",
                                                     "\xEF\x87\xAB\nNetwork", "\xEF\x80\x93\nAdmin"}));
  EXPECT_EQ(width(view), LV_PCT(100));
  EXPECT_EQ(grow(view), 1);
  // The bar on the left holds one tab per row.
  lv_obj_t* bar_buttons = lv_tabview_get_tab_btns(view.get());
  lv_area_t above{}, below{};
  // Compares each button with the one under it: three pairs for four tabs.
  for (std::uint16_t i = 0; i + 1 < 4; ++i) {
    ASSERT_TRUE(lv_btnmatrix_get_btn_area(bar_buttons, i, &above));
    ASSERT_TRUE(lv_btnmatrix_get_btn_area(bar_buttons, i + 1, &below));
    EXPECT_GT(below.y1, above.y2) << i;
    EXPECT_EQ(below.x1, above.x1) << i;
    // LVGL areas include both edges, hence the + 1: from 0 to 105 is a width of 106.
    EXPECT_LE(above.x2 - above.x1 + 1, 106) << i;
  }
  ASSERT_EQ(count(view), 4u);
  // Starts at 1, as Home has a layout of its own, checked below.
  for (std::size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(padding(tab(i)), (std::vector<int>{10, 10, 150, 150})) << i;
    EXPECT_TRUE(flexCentred(tab(i))) << i;
  }

  // Home.
  const LVO& home = tab(0);
  ASSERT_EQ(count(home), 2u);
  const LVO& bar = child(home, 0);
  EXPECT_TRUE(is(bar, lv_bar_class));
  EXPECT_EQ(width(bar), LV_PCT(100));
  const LVO& row = child(home, 1);
  EXPECT_EQ(width(row), LV_PCT(100));
  EXPECT_EQ(grow(row), 1);
  EXPECT_EQ(lv_obj_get_style_pad_column(row.get(), LV_PART_MAIN), 20);
  ASSERT_EQ(count(row), 2u);
  const LVO& rows = doseRows();
  EXPECT_EQ(width(rows), 440);
  EXPECT_EQ(height(rows), LV_PCT(100));
  EXPECT_EQ(lv_obj_get_style_pad_row(rows.get(), LV_PART_MAIN), 20);
  const HL340Dose& dose = c.dose;
  expectTab(rows,
            {{Shown::column, &dose.delivered_dose, &lv_font_montserrat_42},
             {Shown::column, &dose.unfiltered_dose},
             {Shown::column, &dose.max_threshold, &lv_font_montserrat_42},
             {Shown::column, &c.treatment_controller.session_id_int, &lv_font_montserrat_20, true}},
            "dose rows");
  // Selector 0 is the main part in its default state. A row puts the label beside the input, where
  // expectTab checks just their order.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(lv_obj_get_style_flex_flow(child(rows, i).get(), 0), LV_FLEX_FLOW_ROW);
  const LVO& rate = rateColumn();
  EXPECT_EQ(grow(rate), 1);
  EXPECT_EQ(height(rate), LV_PCT(100));
  ASSERT_EQ(count(rate), 3u);
  const LVO& card = child(rate, 0);
  ASSERT_EQ(count(card), 2u) << "the rate's label and its chart";
  EXPECT_EQ(text(child(card, 0)), dose.delivered_dose.rate.getLabel());
  const LVO& chart = rateChart();
  ASSERT_TRUE(is(chart, lv_chart_class));
  EXPECT_EQ(width(chart), LV_PCT(100));
  EXPECT_EQ(grow(chart), 1);
  // The chart has a child of its own, which shows the current rate as text over the curve.
  EXPECT_EQ(text(child(chart, 0)), dose.delivered_dose.rate.displayString()) << "the chart's value";
  expectIO(child(rate, 1), dose.time_elapsed.string_formatted, "elapsed");
  expectIO(child(rate, 2), dose.progress.time_remaining_string, "remaining");

  // Audio, Network, Admin.
  const auto* net = dynamic_cast<const NetworkManager*>(c.dm0.getParent());
  // The cast gives null if the network interface hangs under anything else, and the tables below
  // take addresses of this node's members.
  ASSERT_NE(net, nullptr);
  const AdminManager& admin = root.admin;
  const lv_font_t* big = &lv_font_montserrat_42;
  const lv_font_t* normal = &lv_font_montserrat_20;
  expectTab(tab(1),
            {{Shown::column, &c.audio.system_volume, big},
             {Shown::column, &dose.audio_threshold_dose, big},
             {Shown::button, &c.audio.play_button}},
            "audio");
  // DHCP is the one entry with a checked top padding; the values ahead of it are fillers for the
  // fields in between.
  expectTab(tab(2),
            {{Shown::column, &c.dm0.mac_address},
             {Shown::column, &c.dm0.ip_address_v4},
             {Shown::checkbox, &c.dm0.dhcp_enabled, normal, false, -1, 20},
             {Shown::column, &c.dm0.static_address},
             {Shown::column, &c.dm0.static_netmask},
             {Shown::column, &c.dm0.static_broadcast},
             {Shown::column, &net->default_gateway}},
            "network");
  // Mode, serial, version and clock come from the root's administration node and not from the
  // console. The two time texts can be compared because the test's clock has not been stepped
  // since show().
  expectTab(tab(3),
            {{Shown::column, &admin.mode, normal, true},
             {Shown::column, &net->hostname},
             {Shown::column, &admin.serial, normal, true},
             {Shown::column, &admin.version},
             {Shown::column, &admin.version_int},
             {Shown::column, &admin.clock.system_time_string, normal, true, 300},
             {Shown::column, &admin.clock.uptime_message, normal, true, 300}},
            "admin");

  // A picture of each tab.
  picture("hl340_display_home");
  const char* names[] = {"home", "audio", "network", "admin"};
  // Home is on the screen already and has its picture, so the loop begins with the second tab.
  for (std::uint32_t i = 1; i < 4; ++i) {
    // Without animation the tab is in place at once; otherwise the picture could catch it halfway
    // through its slide.
    lv_tabview_set_act(view.get(), i, LV_ANIM_OFF);
    show();
    picture(std::string("hl340_display_") + names[i]);
  }
}

TEST_F(Hl340Display, TheChartsRangeIsTakenWhenTheScreenIsBuiltAndTheScaleShowsNowhere) {
  // Has to come before the first show(), which builds the screen and reads the range.
  gui().max_range_graph.value.set(7.9);
  cycle(5);
  show();
  EXPECT_EQ(chartOf(rateChart()).ymin[0], 0);
  EXPECT_EQ(chartOf(rateChart()).ymax[0], 7) << "7.9 truncated";
  // One more run before the reference frame, so that nothing left over from building the screen
  // counts as a change later.
  show();
  const std::vector<std::uint8_t> before = frame();

  // Neither a later range nor a scale changes the screen.
  step(0.5);
  gui().max_range_graph.value.set(5.0);
  gui().dose_graph_scale.value.set(1000.0);
  show();
  show();
  EXPECT_EQ(chartOf(rateChart()).ymax[0], 7);
  // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would try to print both frames' bytes on
  // a failure.
  EXPECT_TRUE(frame() == before) << "not one pixel changed";

  // The next build takes the range as it is then.
  LVO next;
  next.object();
  // Renders a second screen into an object of the test's own. The display's live screen stays as
  // it was, so the new range shows only in this tree.
  gui().renderLVO(next);
  // Page, tab view, Home, its row, the rate's column, the card, the chart.
  const LVO& nextChart = child(child(child(child(child(child(child(next, 0), 1), 0), 1), 1), 0), 1);
  ASSERT_TRUE(is(nextChart, lv_chart_class));
  EXPECT_EQ(chartOf(nextChart).ymin[0], 0);
  EXPECT_EQ(chartOf(nextChart).ymax[0], 5);
  next.destroy();
}

TEST_F(Hl340Display, TheScreenFollowsTheConsoleThroughATreatment) {
  cycle(5);
  show();
  const std::vector<std::uint8_t> first = frame();
  // The beam icon on its yellow disc at the image's place on the screen.
  lv_obj_t* image = child(beamColumn(), 0).get();
  // Coords are the laid-out position on the screen in pixels, with both edges included. They are
  // meaningful only once show() has run the layout.
  const lv_area_t at = image->coords;
  EXPECT_EQ(at.x2 - at.x1 + 1, 53);
  EXPECT_EQ(at.y2 - at.y1 + 1, 50);
  // The same point (26, 40) of the icon that the descriptor test finds yellow. Finding it here
  // shows that the image is drawn at its place and unscaled.
  const std::uint32_t disc = rgbAt(first, at.x1 + 26, at.y1 + 40);
  EXPECT_GT(disc >> 16, 0xF0u);
  EXPECT_LT(disc & 0xFF, 0x60u) << std::hex << disc;

  struct Stage {
    const char* name;
    const char* state;
    const char* prompt;
  };
  HL340& c = *product;
  // Each stage is reached by the panel and the control system, then the
  // display runs once.
  const auto expectScreen = [&](const Stage& stage) {
    SCOPED_TRACE(stage.name);
    // Checked before show(), so that a console in the wrong state is reported as that and not as a
    // wrong screen. The assertion leaves only the lambda; the stages after it still run.
    ASSERT_EQ(c.state.value.get(), stage.state);
    show();
    EXPECT_EQ(text(child(stateBox(), 0)), stage.prompt);
    EXPECT_EQ(text(beamText()), "BEAM OFF") << "fixed under the beam icon";
    EXPECT_EQ(text(deliveredDoseInput()), c.dose.delivered_dose.displayString());
    const DigitalIO* shown[] = {&c.power_state, &c.tcs_state, &c.cable_state, &c.relay_a_sense_line.readback,
                                &c.relay_b_sense_line.readback};
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(child(indicators(), i).isChecked(), shown[i]->value.get() != (i >= 3)) << i;
    picture(std::string("hl340_display_") + stage.name);
  };

  expectScreen({"off", "OFF", "System in OFF state"});
  // The key moves on the simulated panel, and the console takes it in during the cycles. The
  // stages build on each other, so their order cannot be changed.
  panel->setKey(Key::prep);
  cycle(5);
  expectScreen({"standby", "STANDBY", "Waiting for Authorization"});
  EXPECT_TRUE(child(indicators(), 1).isChecked()) << "the control system's heartbeat moves";
  EXPECT_TRUE(child(indicators(), 0).isChecked()) << "on external power";
  authorise();
  tcs(kTcsIdle);
  cycle(5);
  expectScreen({"prepared", "PREPARED", "Turn key switch to TREAT"});
  panel->setKey(Key::treat);
  cycle(5);
  expectScreen({"ready", "READY", "Press START when ready"});
  // The button stays down for five cycles and up for five more, so that the console sees both the
  // press and the release.
  panel->press(Button::start);
  cycle(5);
  panel->release(Button::start);
  cycle(5);
  expectScreen({"irradiation_requested", "IRRADIATION_REQUESTED", "Ready for Beam On state"});

  // The beam: the delivered dose's row shows a new text from the display's
  // next update on, not before.
  const std::string before = text(deliveredDoseInput());
  tcs(kTcsBeamOn);
  setBeam(true);
  cycle(20);
  // Without a dose and a changed text the next checks would compare equal strings and prove
  // nothing, so the test stops here if the beam did not count.
  ASSERT_GT(c.dose.delivered_dose.value.get(), 0.0);
  ASSERT_NE(c.dose.delivered_dose.displayString(), before);
  EXPECT_EQ(text(deliveredDoseInput()), before) << "until the display's next update";
  expectScreen({"irradiating", "IRRADIATING", "Treatment in Progress"});
  EXPECT_NE(text(deliveredDoseInput()), before);
  const std::string during = text(deliveredDoseInput());
  // cycle() alone leaves the widgets as they are; the show() after it brings the new dose to the
  // screen.
  cycle(20);
  show();
  EXPECT_NE(text(deliveredDoseInput()), during) << "and on with the beam";

  // The pulses stop along with the control system's report of completion, so no further dose
  // arrives while the console goes to COMPLETE.
  setBeam(false);
  tcs(kTcsComplete);
  cycle(5);
  expectScreen({"complete", "COMPLETE", "Treatment is complete"});
  // The key is still at TREAT; the EMO button alone turns the finished treatment into an error.
  panel->setEmoPressed(true);
  cycle(5);
  expectScreen({"error", "ERROR", "EMO button pressed"});
}

// --- below anything but a console --------------------------------------------------

struct Hl340DisplayAlone : test::SimulatedI2C {
  // Made by the test and not in SetUp, so it can be null when TearDown runs after an early
  // failure.
  std::unique_ptr<HL340GUI> display;

  void SetUp() override {
    SimulatedI2C::SetUp();
    unsetenv("DISPLAY");
    lv_deinit();
  }
  void TearDown() override {
    if (display) {
      // No console is there to stop the display, so its two stop steps are called by hand, and it
      // is destroyed while LVGL is still up.
      display->stop0();
      display->stop3();
      display.reset();
    }
    lv_deinit();
    window_layer::clear_faults();
    window_layer::stop_server();
    SimulatedI2C::TearDown();
  }
};

TEST_F(Hl340DisplayAlone, WithoutAConsoleTheScreenStaysEmptyAndOneErrorIsLogged) {
  // Hangs directly under the test's root, where no console is above it, on the simulated bus of
  // the base fixture.
  display = std::make_unique<HL340GUI>(test::named(&root, "display_gui"), bus);
  EXPECT_EQ(display->console(), nullptr);
  open();
  test::CapturedOutput output;
  display->handleRoutine();
  // The second run is what proves that the error is logged once and not again with each routine.
  display->handleRoutine();
  ASSERT_TRUE(display->isStarted());
  ASSERT_NE(display->screen.get(), nullptr);
  ASSERT_EQ(count(display->screen), 1u) << "the on-screen keyboard only";
  EXPECT_EQ(child(display->screen, 0).get(), display->keyboard.getBackdrop());
  int errors = 0;
  // rfind with position 0 matches at the start of the message only, so a message that merely
  // mentions an error is not counted.
  for (const std::string& message : output.messages()) errors += message.rfind("Error: ", 0) == 0;
  EXPECT_EQ(errors, 1) << output.text();
  EXPECT_TRUE(output.contains("display_gui")) << output.text();
}

}  // namespace hl340_display_test
