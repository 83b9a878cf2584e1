// The dynamic-unit values of an SW63 channel: the expression each unit
// selects, the value it gives from the channel's sources, and the unit
// button with its popup on headless display frames.
#include <gtest/gtest.h>

#include <string>

#include "Sw63Board.h"
#include "graphics/NkFixture.h"
#include "products/SW63Dynamic.h"
#include "std/x2x.h"

namespace {

using test::named;

// Checks how a selected unit becomes an expression text, a source symbol times a scale, and how
// that expression turns the channel's charge, current, pulses, temperature or bias into the
// displayed value. The first tests set the mode directly and then move the sources, with tick()
// between the steps so that later writes carry later timestamps. Another runs the object on
// hand-made sources without a board. The popup test selects units by tapping on drawn frames and
// watches the same mode value.
class SW63DynamicTest : public test::Sw63Board<> {
 protected:
  void SetUp() override {
    test::Sw63Board<>::SetUp();
    make();
  }
  SW63Dynamic& primary() { return a().primary; }
};

TEST_F(SW63DynamicTest, EachUnitSelectsItsExpressionAndValue) {
  struct Case {
    const char* mode;
    const char* symbol;
    double scale;
    double value;
  };
  // The value is the source times the scale, for example 1.5e-9 C * 1e9 = 1.5 and -2.5e-12 A *
  // 1e12 = -2.5. The dose unit has the constant 0 in place of a source, so it stays at 0 whatever
  // the channel measures.
  const Case cases[] = {{"charge_n_c", "q", 1e9, 1.5},
                        {"dose_1_gy", "0", 1, 0.0},
                        {"pulse_count", "p", 1, 12.0},
                        {"current_p_a", "i", 1e12, -2.5},
                        {"temperature_internal_c", "ti", 1, 31.5},
                        {"high_voltage_v", "hv", 1, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    tick();
    primary().mode.value.set(c.mode);
    std::string text = std::string(c.symbol) + " * ";
    // The scale is written by the library's own conversion, so the comparison does not depend on
    // how it spells 1e9.
    x2x::to_string(c.scale, text);
    EXPECT_EQ(primary().exp.value.get(), text);
    tick();
    a().charge.value.set(1.5e-9);
    a().current.value.set(-2.5e-12);
    a().pulses.value.set(12);
    product->temperature.value.set(31.5);
    a().bias_readback.value.set(0.0);
    // Every source moves the value, the last one included.
    tick();
    // Charge moves away and back, so the last update comes from a source that most of the cases do
    // not use; their value must survive it.
    a().charge.value.set(3e-9);
    a().charge.value.set(1.5e-9);
    EXPECT_NEAR(primary().value.get(), c.value, 1e-12);
  }
}

TEST_F(SW63DynamicTest, TheDefaultsAndTheOptions) {
  EXPECT_TRUE(primary().readonly.get());
  EXPECT_EQ(primary().mode.value.get(), "charge_n_c");
  EXPECT_EQ(a().secondary.mode.value.get(), "current_n_a");
  EXPECT_EQ(primary().mode.store.get(), "config");
  EXPECT_EQ(primary().mode.options().size(), 20u);
  EXPECT_EQ(primary().mode.getSelectedLabel(), "nC");
}

TEST(SW63DynamicAlone, AModeNamingNoOptionGivesNoTextAndZero) {
  Component top(named(nullptr, "top"));
  IntegralIO charge(named(&top, "charge"));
  AnalogIO current(named(&top, "current"));
  CounterIO pulses(named(&top, "pulses"));
  AnalogIO temperature(named(&top, "temperature"));
  AnalogIO hv(named(&top, "hv"));
  SW63Dynamic dynamic(named(&top, "dynamic"), charge, current, pulses, temperature, hv);
  dynamic.mode.value.set("nothing");
  // The expression is built by an explicit call here. An unknown mode falls back to the same "0 *
  // 1" as a unit without a source.
  dynamic.updateExpression();
  EXPECT_EQ(dynamic.exp.value.get(), "0 * 1");
  EXPECT_EQ(dynamic.mode.getSelectedLabel(), "");
}

class SW63UnitPopupTest : public test::Sw63Board<test::NkFixture> {
 protected:
  void SetUp() override {
    test::Sw63Board<test::NkFixture>::SetUp();
    make();
  }
  void draw() {
    frame([this](ScreenGUI& gui) {
      // Nuklear places widgets in rows, so a row has to be opened before the button is drawn.
      gui.rowDynamic(1, 40);
      product->a.primary.renderButton(gui);
    });
  }
};

TEST_F(SW63UnitPopupTest, ThePopupOffersItsUnitsAndWritesOnlyAChange) {
  SW63Dynamic& primary = product->a.primary;
  draw();
  EXPECT_EQ(count("nC"), 1);
  tap("nC");
  draw();
  EXPECT_TRUE(primary.popup_open);
  // The first frame after the tap only sets the open flag; the popup's contents can be counted
  // from this second frame on.
  draw();
  EXPECT_EQ(count("Configure Display Units"), 1);
  for (const char* heading : {"Coulomb", "Ampere", "Dose", "Pulses", "Monitor"})
    EXPECT_EQ(count(heading), 1) << heading;
  for (const char* offered : {"µC", "pC", "µA", "nA", "pA", "Gy", "mGy", "Gy/m", "Cnt", "Hz", "°C", "HV"})
    EXPECT_EQ(count(offered), 1) << offered;
  EXPECT_EQ(count("nC"), 2);  // the unit button and its option
  // The 13 units found above and the 7 absent here add up to the 20 options the mode is expected
  // to hold.
  for (const char* hidden : {"fC", "fA", "µGy", "Rad", "mGy/s", "Rad/m", "Rad/s"})
    EXPECT_EQ(count(hidden), 0) << hidden;

  // The unit already selected: the popup closes without a write.
  const std::uint64_t stamp = primary.mode.value.timestamp();
  tick();
  // Index 1 picks the second "nC" on the frame, the option; index 0 is the unit button.
  tap("nC", 1);
  draw();
  EXPECT_FALSE(primary.popup_open);
  EXPECT_EQ(primary.mode.value.timestamp(), stamp);

  // This frame has no popup, so "nC" again names the button alone.
  draw();
  tap("nC");
  draw();
  draw();
  tap("pA");
  draw();
  EXPECT_FALSE(primary.popup_open);
  EXPECT_EQ(primary.mode.value.get(), "current_p_a");
  draw();
  EXPECT_EQ(count("pA"), 1);
}

}  // namespace
