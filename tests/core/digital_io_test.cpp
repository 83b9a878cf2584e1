// The digital IO: its value tests, toggles and pulses (delayed ones on a
// real context thread too), its browser elements and its checkboxes and
// indicators on the local display.

#include "core/DigitalIO.h"

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/Context.h"
#include "core/InterlockIO.h"
#include "core/NodeFactory.h"
#include "core/PermissionManager.h"
#include "formats/HTML.h"
#include "graphics/LVO.h"
#include "graphics/LvFixture.h"
#include "graphics/lv_sim.h"
#include "std/xtime.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"
#include "support/ClockedTest.h"
#include "support/WaitUntil.h"

namespace {

constexpr std::uint64_t kSecond = 1000000000ull;

using test::attr;
using test::named;
using test::wait_until;

// The cached clock starts at the real time, which the ages of values are
// measured against.
class DigitalIOTest : public test::ClockedTest {
 protected:
  DigitalIOTest() : ClockedTest(xtime::now_ns()) {}

  // Every value the IO publishes, in order.
  static std::shared_ptr<std::vector<bool>> record(DigitalIO& io) {
    auto seen = std::make_shared<std::vector<bool>>();
    io.get(EVENT_VALUE_CHANGED).connect([&io, seen] { seen->push_back(io.value.get()); });
    return seen;
  }
};

// A root with a general context on a real thread, as the system has.
class ContextRoot : public test::TestRoot {
 public:
  ContextRoot() { async.runContext(); }
  ~ContextRoot() override {
    async.stop();
    async.join();
  }
  void setTimeout(std::uint64_t delay_ms, std::function<void()> function) override {
    auto timer = std::make_shared<boost::asio::steady_timer>(async.ioContext(), std::chrono::milliseconds(delay_ms));
    timer->async_wait([timer, function = std::move(function)](const boost::system::error_code& error) {
      if (!error) function();
    });
  }
  Context async;
};

// A subclass that stops its pending resets before its own parts go.
class CancellingIO : public DigitalIO {
 public:
  using DigitalIO::DigitalIO;
  ~CancellingIO() override { cancelPulses(); }
  void cancel() { cancelPulses(); }
};

// --- value tests and operations -----------------------------------------------------

TEST_F(DigitalIOTest, ANeverSetIOIsNeitherTrueNorFalse) {
  DigitalIO io(named(nullptr, "enable"));
  io.init();
  EXPECT_EQ(io.icon.get(), "segmented-control");
  EXPECT_FALSE(io.isTrue());
  EXPECT_FALSE(io.isFalse());
  EXPECT_FALSE(io.isTrueFor(0));
  EXPECT_FALSE(io.isFalseFor(0));

  io.value.set(false);
  EXPECT_TRUE(io.isFalse());
  EXPECT_FALSE(io.isTrue());
  io.value.set(true);
  EXPECT_TRUE(io.isTrue());
  EXPECT_FALSE(io.isFalse());
}

TEST_F(DigitalIOTest, ToggleAlwaysChangesStampsAndNotifies) {
  DigitalIO io(named(nullptr, "enable"));
  io.init();
  auto seen = record(io);
  xtime::cached_ns.fetch_add(5);
  io.toggle();
  EXPECT_TRUE(io.isTrue());
  EXPECT_EQ(io.value.timestamp(), xtime::cached_ns.load());
  io.toggle();
  EXPECT_TRUE(io.isFalse());
  EXPECT_EQ(*seen, (std::vector<bool>{true, false}));
}

TEST_F(DigitalIOTest, APulseNotifiesTheLevelThenItsInverse) {
  struct Case {
    const char* start;  // "" leaves the IO unset
    bool level;
    std::vector<bool> seen;
  };
  const Case cases[] = {
      {"false", true, {true, false}},
      {"true", true, {true, false}},  // already at the level: still two notifications
      {"", true, {true, false}},
      {"true", false, {false, true}},  // a latch cleared with the level false
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.start) + (c.level ? " pulse(true)" : " pulse(false)"));
    VTree tree = named(nullptr, "relay");
    if (*c.start) tree.set("value", c.start);
    DigitalIO io(tree);
    io.init();
    auto seen = record(io);
    io.pulse(c.level);
    EXPECT_EQ(*seen, c.seen);
    EXPECT_EQ(io.value.get(), !c.level);
  }
}

TEST_F(DigitalIOTest, DurationTestsCompareTheValuesAgeWithTheClock) {
  DigitalIO io(named(nullptr, "door"));
  io.init();
  // Stamped two seconds ago.
  xtime::cached_ns.store(xtime::now_ns() - 2 * kSecond);
  io.value.set(true);
  EXPECT_TRUE(io.isTrueFor(0));
  EXPECT_TRUE(io.isTrueFor(kSecond));
  EXPECT_FALSE(io.isTrueFor(60 * kSecond));
  EXPECT_FALSE(io.isFalseFor(0));

  xtime::cached_ns.store(xtime::now_ns() - 2 * kSecond);
  io.value.set(false);
  EXPECT_TRUE(io.isFalseFor(kSecond));
  EXPECT_FALSE(io.isTrueFor(0));

  // A stamp ahead of the clock (the clock was set back) is no age at all,
  // not an age of centuries.
  xtime::cached_ns.store(xtime::now_ns() + 3600 * kSecond);
  io.value.set(true);
  EXPECT_TRUE(io.isTrueFor(0));
  EXPECT_FALSE(io.isTrueFor(1));
}

// --- delayed pulses ------------------------------------------------------------------

TEST_F(DigitalIOTest, ADelayedPulseArmsOneResetPerCall) {
  // Declared before the IO: the pulse timer may still be in the subscriber
  // when the test ends, and the IO's destruction waits for it.
  auto seen = std::make_shared<std::vector<bool>>();
  std::mutex mutex;
  Node top(named(nullptr, "top"));
  DigitalIO io(named(&top, "valve"));
  top.init();
  io.get(EVENT_VALUE_CHANGED).connect([&] {
    std::lock_guard<std::mutex> lock(mutex);
    seen->push_back(io.value.get());
  });
  auto seen_now = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return *seen;
  };

  // No root needed: the pulse timer is the IO's own.
  const auto start = std::chrono::steady_clock::now();
  io.pulseDelay(250, true);
  EXPECT_TRUE(io.isTrue());  // the level before the call returns
  // A second pulse before the first reset: each has its own.
  io.pulseDelay(100, true);
  ASSERT_TRUE(wait_until([&] { return seen_now().size() == 4; }));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  EXPECT_EQ(seen_now(), (std::vector<bool>{true, true, false, false}));  // published without a change test
  EXPECT_TRUE(io.isFalse());

  // A delay that reads as negative is no delay.
  const std::uint64_t minus_one = ~0ull;
  io.pulseDelay(minus_one, false);
  EXPECT_TRUE(wait_until([&] { return io.isTrue(); }));
}

TEST_F(DigitalIOTest, AResetDueAfterTheIOIsGoneWritesNothing) {
  {
    CancellingIO io(named(nullptr, "valve"));
    io.init();
    io.pulseDelay(20, true);
    io.cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_TRUE(io.isTrue());  // the cancelled reset did not write
    io.pulseDelay(20, false);
  }
  // The IO is gone; its reset still comes due and must not touch it (a
  // sanitizer build reports a write into the freed IO).
  auto doomed = std::make_unique<DigitalIO>(named(nullptr, "doomed"));
  doomed->pulseDelay(20, true);
  doomed.reset();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// The general context may run a long job or be paused: an output pulsed for
// 10 ms still falls on time, not when the context comes back.
TEST_F(DigitalIOTest, APulseEndsWhileTheGeneralContextIsBusyOrPaused) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "busy");
    ContextRoot root;
    DigitalIO io(named(&root, "relay"));
    root.init();
    std::atomic<std::thread::id> reset_thread{};
    io.get(EVENT_VALUE_CHANGED).connect([&] {
      if (!io.value.get()) reset_thread.store(std::this_thread::get_id());
    });

    std::atomic<bool> release{false};
    std::atomic<bool> holding{false};
    if (paused) {
      root.async.setEnabled(false);
    } else {
      boost::asio::post(root.async.ioContext(), [&] {
        holding = true;
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      });
      ASSERT_TRUE(wait_until([&] { return holding.load(); }));
    }

    const auto start = std::chrono::steady_clock::now();
    io.pulseDelay(10, true);
    EXPECT_TRUE(io.isTrue());
    const bool fell = wait_until([&] { return io.isFalse(); });
    const auto lasted = std::chrono::steady_clock::now() - start;
    release = true;
    root.async.setEnabled(true);
    ASSERT_TRUE(fell);
    EXPECT_GE(lasted, std::chrono::milliseconds(10));
    // Well within the context's hold, which only the test ends.
    EXPECT_LT(lasted, std::chrono::milliseconds(1000));
    EXPECT_NE(reset_thread.load(), std::this_thread::get_id());
  }
}

// --- browser elements ----------------------------------------------------------------

TEST_F(DigitalIOTest, BrowserElementsCarryTheFieldAttributes) {
  Node top(named(nullptr, "top"));
  DigitalIO pump(named(&top, "pump").set("label", "Pump").set("color", "green"));
  top.init();

  HTML out("div");
  HTML& input = pump.renderInputHTML(out);
  EXPECT_EQ(input.tag(), "x-digital");
  EXPECT_EQ(attr(input, "path"), "/pump");
  EXPECT_EQ(attr(input, "icon"), "segmented-control");
  EXPECT_EQ(attr(input, "label"), "");
  EXPECT_EQ(attr(input, "value"), "<absent>");  // unset

  // Form groups, previews and inline forms are the one element, labelled.
  EXPECT_EQ(attr(pump.renderFormGroupHTML(out, "Main pump"), "label"), "Main pump");
  EXPECT_EQ(attr(pump.renderFormGroupHTML(out, ""), "label"), "");
  HTML& preview = pump.renderPreviewHTML(out);
  EXPECT_EQ(preview.tag(), "x-digital");
  EXPECT_EQ(attr(preview, "label"), "Pump");
  EXPECT_EQ(pump.renderInlineHTML(out).tag(), "x-digital");
  // The flagged form stays the IO base's text input.
  EXPECT_EQ(pump.renderInputHTML(out, true).tag(), "x-input");

  HTML& icon = pump.renderIconHTML(out);
  EXPECT_EQ(icon.tag(), "x-digital-icon");
  EXPECT_EQ(attr(icon, "label"), "Pump");
  EXPECT_EQ(attr(icon, "path"), "/pump");

  HTML& image = pump.renderImageHTML(out, "/img/pump.png");
  EXPECT_EQ(image.tag(), "x-digital-image");
  EXPECT_EQ(attr(image, "path"), "/pump");
  EXPECT_EQ(attr(image, "src"), "/img/pump.png");
  EXPECT_EQ(attr(image, "color"), "green");
  EXPECT_EQ(attr(image, "data-value"), "false");
  EXPECT_EQ(attr(image, "label"), "<absent>");

  pump.value.set(true);
  HTML& labeled = pump.renderLabeledImageHTML(out, "/img/pump.png");
  EXPECT_EQ(attr(labeled, "data-value"), "true");
  EXPECT_EQ(attr(labeled, "label"), "Pump");
  EXPECT_EQ(attr(pump.renderInputHTML(out), "value"), "true");
}

TEST_F(DigitalIOTest, TheFactoryMakesDigitalIOs) {
  std::unique_ptr<Node> node(NodeFactory::create("digital_io", named(nullptr, "flag")));
  EXPECT_NE(dynamic_cast<DigitalIO*>(node.get()), nullptr);
  std::unique_ptr<Node> by_class(NodeFactory::create("DigitalIO", named(nullptr, "flag")));
  EXPECT_NE(dynamic_cast<DigitalIO*>(by_class.get()), nullptr);
}

// --- local display ---------------------------------------------------------------------

class DigitalIOLvTest : public test::Clocked<test::LvFixture> {
 protected:
  static lv_color_t indicatorColor(const LVO& box) { return lv_obj_get_style_bg_color(box.get(), LV_PART_INDICATOR); }
};

TEST_F(DigitalIOLvTest, TheCheckboxWritesAndFollowsTheValue) {
  Node top(named(nullptr, "top"));
  DigitalIO fan(named(&top, "fan").set("label", "Fan").set("value", "false"));
  top.init();
  LVO screen;
  screen.object();
  LVO& box = fan.renderCheckboxLVO(screen);
  EXPECT_STREQ(box.getText(), "Fan");
  EXPECT_FALSE(box.isChecked());
  EXPECT_FALSE(box.isReadonly());

  tick();
  lv_sim_click(box.get());
  EXPECT_TRUE(fan.isTrue());

  tick();
  fan.value.set(false);
  screen.update();
  EXPECT_FALSE(box.isChecked());
}

TEST_F(DigitalIOLvTest, TheCheckboxRefusesATapOnceTheIOIsNotWritable) {
  test::TestRoot root;
  InterlockIO lock(named(&root.permissions().develop.write_permit, "mode_lock"));
  DigitalIO fan(named(&root, "fan").set("value", "false"));
  DigitalIO heater(named(&root, "heater").set("permissions", "develop").set("value", "false"));
  root.init();
  LVO screen;
  screen.object();
  LVO& fan_box = fan.renderCheckboxLVO(screen);
  LVO& heater_box = heater.renderCheckboxLVO(screen);

  // Read-only after the screen was built.
  fan.readonly.set(true);
  tick();
  lv_sim_click(fan_box.get());
  EXPECT_TRUE(fan.isFalse());
  EXPECT_FALSE(fan_box.isChecked());  // the held value shown again

  // A permit revoked after the screen was built, and given back.
  lock.setConditionState(1);
  tick();
  lv_sim_click(heater_box.get());
  EXPECT_TRUE(heater.isFalse());
  EXPECT_FALSE(heater_box.isChecked());
  lock.setConditionState(0);
  tick();
  lv_sim_click(heater_box.get());
  EXPECT_TRUE(heater.isTrue());
}

TEST_F(DigitalIOLvTest, IndicatorsShowTheValueInRedAndGreen) {
  Node top(named(nullptr, "top"));
  DigitalIO door(named(&top, "door").set("label", "Door closed").set("value", "false"));
  top.init();
  LVO screen;
  screen.object();
  LVO& plain = door.renderIndicatorLVO(screen);
  LVO& inverted = door.renderInvertedIndicatorLVO(screen);

  lv_color_t red;
  red.full = DigitalIO::kIndicatorOffColor;
  lv_color_t green;
  green.full = DigitalIO::kIndicatorOnColor;
  EXPECT_EQ(red.ch.red, 0xCD);
  EXPECT_EQ(red.ch.green, 0x42);
  EXPECT_EQ(red.ch.blue, 0x46);
  EXPECT_EQ(red.ch.alpha, 0xFF);
  EXPECT_EQ(green, lv_color_hex(0x238551));

  EXPECT_STREQ(plain.getText(), "Door closed");
  EXPECT_TRUE(plain.isReadonly());
  EXPECT_TRUE(inverted.isReadonly());
  EXPECT_FALSE(plain.isChecked());
  EXPECT_TRUE(inverted.isChecked());
  EXPECT_EQ(indicatorColor(plain), red);
  EXPECT_EQ(indicatorColor(inverted), green);
  EXPECT_EQ(lv_obj_get_style_border_width(plain.get(), LV_PART_INDICATOR), 0);

  // A tap on an indicator changes nothing.
  tick();
  lv_sim_click(plain.get());
  EXPECT_TRUE(door.isFalse());
  EXPECT_FALSE(plain.isChecked());

  tick();
  door.value.set(true);
  screen.update();
  EXPECT_TRUE(plain.isChecked());
  EXPECT_FALSE(inverted.isChecked());
  EXPECT_EQ(indicatorColor(plain), green);
  EXPECT_EQ(indicatorColor(inverted), red);

  // Disabled indicators keep the colours, fully opaque.
  plain.disabled(true);
  EXPECT_EQ(indicatorColor(plain), green);
  EXPECT_EQ(lv_obj_get_style_bg_opa(plain.get(), LV_PART_INDICATOR), 255);
}

}  // namespace
