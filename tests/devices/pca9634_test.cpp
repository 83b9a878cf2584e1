#include "devices/PCA9634.h"

#include <gtest/gtest.h>

#include "core/NodeFactory.h"
#include "devices/SimulatedI2C.h"
#include "formats/HTML.h"
#include "sim/ClockChips.h"

namespace {

struct LedDriver : test::SimulatedI2C {
  std::shared_ptr<sim::PCA9634Chip> chip = std::make_shared<sim::PCA9634Chip>();
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(0x15, chip);
  }
};

TEST_F(LedDriver, SevenHiddenControlsAndNoTransfers) {
  std::unique_ptr<Node> made(
      NodeFactory::create("pca9634", test::named(&bus, "leds").set("address/value", "21").set("led_3/brightness", "80")));
  auto* driver = dynamic_cast<PCA9634*>(made.get());
  ASSERT_NE(driver, nullptr);
  open();
  for (int i = 0; i < 5; ++i) step();
  ASSERT_EQ(driver->leds.size(), 7u);
  for (std::size_t i = 0; i < 7; ++i) {
    const auto& led = driver->leds[i];
    EXPECT_EQ(led.getName(), "led_" + std::to_string(i + 1));
    EXPECT_TRUE(led.hidden.get());
    EXPECT_EQ(led.brightness.value.get(), i == 2 ? 80.0 : 50.0);
    EXPECT_EQ(led.brightness.units.get(), "%");
    EXPECT_TRUE(led.pwm_control.value.isUnset());
  }
  EXPECT_EQ(driver->findChild("led_8"), nullptr);
  EXPECT_EQ(chip->accesses(), 0);
  EXPECT_TRUE(transfersTo(0x15).empty());
  driver->onEvaluate();
  EXPECT_EQ(driver->state.value.get(), "disconnected");
  EXPECT_EQ(driver->state.color.get(), "red");
  EXPECT_EQ(driver->getLabel(), "LED Driver");
  EXPECT_EQ(driver->icon.get(), "lightbulb");
}

TEST_F(LedDriver, BrightnessToPwmCode) {
  PCA9634 driver(test::named(&bus, "leds").set("address/value", "21"));
  open();
  auto& led = driver.leds[0];
  int notified = 0;
  led.pwm_control.get(EVENT_VALUE_CHANGED).connect([&] { ++notified; });
  struct Case {
    double percent;
    std::uint8_t code;
  };
  for (const Case& c : {Case{100, 255}, Case{50, 128}, Case{0, 0}, Case{-5, 0}, Case{101, 255}}) {
    led.brightness.value.set(c.percent);
    EXPECT_TRUE(led.writeBrightness(driver, 0x02));
    EXPECT_EQ(led.pwm_control.value.get(), c.code) << c.percent;
    EXPECT_EQ(chip->get(0x02), c.code) << c.percent;
  }
  notified = 0;
  led.brightness.value.set(50);
  const int before = chip->accesses();
  led.writeBrightness(driver, 0x02);
  led.writeBrightness(driver, 0x02);
  EXPECT_EQ(notified, 1);
  EXPECT_EQ(chip->accesses(), before + 2);

  driver.read_write_test.reset_button.value.set(true);
  ASSERT_TRUE(run(driver.read_write_test));
  EXPECT_EQ(driver.read_write_test.state.value.get(), "pass");  // no expectation evaluated
  EXPECT_EQ(chip->accesses(), before + 2);
}

TEST_F(LedDriver, StatusLedWritesAtTheAddressOfItsSetting) {
  // A second chip at another address, which must see nothing.
  auto other = std::make_shared<sim::PCA9634Chip>();
  simulated().attach(0x03, other);
  StateRGBLED led(test::named(&bus, "status").set("address/value", "3"));
  open();
  EXPECT_EQ(led.address.value.get(), 3);
  led.green.brightness.value.set(100);
  EXPECT_TRUE(led.green.writeBrightness(led, 0x03));
  EXPECT_EQ(other->get(0x03), 255);
  EXPECT_EQ(chip->accesses(), 0);
}

TEST_F(LedDriver, StatusLedHoldsItsSettings) {
  std::unique_ptr<Node> made(NodeFactory::create("state_rgb_led", test::named(&bus, "status").set("address/value", "21")));
  auto* led = dynamic_cast<StateRGBLED*>(made.get());
  ASSERT_NE(led, nullptr);
  open();
  EXPECT_EQ(led->getLabel(), "RGB LED");
  EXPECT_EQ(led->icon.get(), "lightbulb");
  EXPECT_EQ(led->intensity.value.get(), 1.0);
  EXPECT_EQ(led->frequency.value.get(), 0.5);
  EXPECT_EQ(led->duty_cycle.value.get(), 0.5);
  EXPECT_EQ(&led->red, &led->leds[0]);
  EXPECT_EQ(&led->blue, &led->leds[2]);
  led->intensity.value.set(0.2);
  led->frequency.value.set(0.9);
  led->duty_cycle.value.set(0.1);
  step();
  EXPECT_EQ(chip->accesses(), 0);

  HTML page("div");
  led->renderContentHTML(page);
  std::vector<std::string> paths;
  test::collect_paths(page, paths);
  EXPECT_EQ(paths, (std::vector<std::string>{led->intensity.getPath(), led->frequency.getPath(),
                                             led->duty_cycle.getPath()}));

  HTML driver_page("div");
  led->PCA9634::renderContentHTML(driver_page);
  ASSERT_EQ(driver_page.childCount(), 1u);
  const HTML& row = driver_page.child(0);
  ASSERT_EQ(row.childCount(), 7u);
  EXPECT_EQ(row.child(0).tag(), "fieldset");
  EXPECT_EQ(*row.child(0).attribute("style"), "max-width: 12rem");
  EXPECT_EQ(row.child(0).child(0).text(), "Led 1");
}

}  // namespace
