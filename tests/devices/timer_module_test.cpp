#include "devices/TimerModule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "sim/DmTimer.h"
#include "std/mio.h"
#include "std/platform/registers.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using Write = sim::PhysicalMemory::Write;
constexpr std::uint64_t kTimer4 = 0x48044000;

struct TimerFixture : test::ClockedTest {
  test::SimulatedBoard board;
  sim::PhysicalMemory& memory = board->memory();
  sim::DmTimer& model = *board->memory().model<sim::DmTimer>("dmtimer4");
  test::TestRoot root;
  std::unique_ptr<TimerModule> timer;
  int ready_events = 0;

  void make(VTree config = VTree(), std::uint64_t offset = kTimer4) {
    config.setParent(&root);
    config.set("name", "timer_4").set("register_offset/value", offset);
    timer = std::make_unique<TimerModule>(config);
    timer->get(TimerModule::EVENT_READY).connect([this] { ++ready_events; });
    root.init();
    memory.clearWriteLog();
  }
  // The stores that reached the timer, as (register offset, value).
  std::vector<std::pair<std::uint32_t, std::uint32_t>> writes() const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (const Write& w : memory.writeLog())
      if (w.physical >= kTimer4 && w.physical < kTimer4 + 0x1000)
        out.emplace_back(static_cast<std::uint32_t>(w.physical - kTimer4), w.value);
    return out;
  }
  std::uint32_t reg(std::uint32_t offset) { return memory.read32(kTimer4 + offset); }
};

constexpr std::uint32_t kTimerST = 1, kTimerAR = 2, kTimerCE = 1u << 6, kTimerPT = 1u << 12;

TEST_F(TimerFixture, FrequencyToLoadValue) {
  make();
  struct Case {
    double frequency;
    std::uint32_t tldr;
    bool toggle;
  } cases[] = {
      {1000, 0xFFFFD120, true},                                   // reload 12000
      {6000000, 0xFFFFFFFE, true},                                // reload 2
      {6000001, 0xFFFFFFFE, false},                               // pulsed
      {0, 1, true},                                               // reload saturates
      {-5, 0xFFFFFFFF, true},                                     // reload 0
      {std::numeric_limits<double>::quiet_NaN(), 0xFFFFFFFE, false},
  };
  for (const auto& c : cases) {
    timer->setFrequency(c.frequency);
    EXPECT_EQ(reg(TimerModule::TLDR), c.tldr) << c.frequency;
    EXPECT_EQ(timer->loadValue(), c.tldr) << c.frequency;
    EXPECT_EQ(timer->toggle_mode.value.get(), c.toggle) << c.frequency;
    const std::uint32_t control = reg(TimerModule::TCLR);
    EXPECT_EQ(control, timer->controlValue());
    EXPECT_EQ(control & (kTimerST | kTimerAR), kTimerST | kTimerAR) << c.frequency;
    EXPECT_EQ((control >> 10) & 3, 1u) << c.frequency;
  }
}

TEST_F(TimerFixture, SimulatedTimerRunsAtTheProgrammedFrequency) {
  make();
  timer->setFrequency(1000);
  EXPECT_DOUBLE_EQ(model.outputFrequency(), 1000.0);
  EXPECT_EQ(model.counter(), 0xFFFFD120u);  // loaded by the trigger
  board->advance(1);                        // 24000 input clocks: two reload periods
  EXPECT_EQ(model.counter(), 0xFFFFD120u);
  board->advance(2);
  EXPECT_EQ(reg(TimerModule::TCRR), 0xFFFFD120u);
  // Half a millisecond is one period: the counter stays in its range.
  root.evaluate();
  EXPECT_GE(timer->timer_counter.value.get(), 0xFFFFD120u);

  timer->stop();
  EXPECT_EQ(model.outputFrequency(), 0.0);
}

TEST_F(TimerFixture, SetFrequencyWriteSequence) {
  make();
  timer->setFrequency(1000);
  using W = std::vector<std::pair<std::uint32_t, std::uint32_t>>;
  const std::uint32_t pt = kTimerPT, trg = 1u << 10;
  W expected = {{TimerModule::TCLR, 0},                                    // ST = 0 (it was already)
                {TimerModule::TCLR, pt},                                   // PT changed
                {TimerModule::TLDR, 0xFFFFD120},                           // the load
                {TimerModule::TCLR, pt | trg},                             // TRG
                {TimerModule::TCLR, pt | trg | kTimerAR},                  // AR
                {TimerModule::TCLR, pt | trg | kTimerAR | kTimerST},       // ST = 1
                {TimerModule::TTGR, 1}};
  // The first TCLR is skipped: start_timer was already false after mapping.
  expected.erase(expected.begin());
  EXPECT_EQ(writes(), expected);

  memory.clearWriteLog();
  timer->setFrequency(1000);
  expected = {{TimerModule::TCLR, pt | trg | kTimerAR},
              {TimerModule::TCLR, pt | trg | kTimerAR | kTimerST},
              {TimerModule::TTGR, 1}};
  EXPECT_EQ(writes(), expected);
}

TEST_F(TimerFixture, SetFrequencyRunsTheSetupOfTheChangedClockFrequency) {
  auto triggers = [this] {
    int n = 0;
    for (auto& w : writes()) n += w.first == TimerModule::TTGR;
    return n;
  };
  make(VTree().set("setup_mode/value", "clock"));
  EXPECT_EQ(reg(TimerModule::TLDR), 0xFFFFD120u);  // the clock preset of 1000 Hz at mapping
  memory.clearWriteLog();
  timer->setFrequency(2000);
  EXPECT_EQ(triggers(), 2);
  EXPECT_EQ(reg(TimerModule::TLDR), 0xFFFFE890u);
  EXPECT_EQ(timer->clock_frequency.value.get(), 2000.0);

  // Setup disabled: the frequency change stops the timer before the trigger.
  timer->setup_enabled.value.set(false);
  memory.clearWriteLog();
  timer->setFrequency(4000);
  auto w = writes();
  ASSERT_GE(w.size(), 3u);
  EXPECT_EQ(w.back(), std::make_pair(TimerModule::TTGR, 1u));
  EXPECT_EQ(w[w.size() - 2].first, TimerModule::TCLR);
  EXPECT_EQ(w[w.size() - 2].second & kTimerST, 0u);
  EXPECT_FALSE(timer->start_timer.value.get());
  EXPECT_EQ(triggers(), 1);
}

TEST_F(TimerFixture, PwmPreset) {
  make();
  timer->setupPWM(1000, 0.5);
  EXPECT_EQ(reg(TimerModule::TLDR), 0xFFFFA240u);
  EXPECT_EQ(reg(TimerModule::TMAR), 0xFFFFD120u);
  EXPECT_EQ(reg(TimerModule::TCLR), kTimerST | kTimerAR | kTimerCE | (2u << 10) | kTimerPT);
  EXPECT_EQ(timer->timer_counter.value.get(), 0xFFFFA240u);
  for (auto& w : writes()) EXPECT_NE(w.first, TimerModule::TTGR);
  EXPECT_DOUBLE_EQ(model.outputFrequency(), 1000.0);
  EXPECT_DOUBLE_EQ(model.outputDuty(), 0.5);

  timer->setup_mode.value.set("pwm");
  timer->pwm_duty_cycle.value.set(25.0);
  EXPECT_EQ(reg(TimerModule::TMAR), 0xFFFFA240u + 6000u);
}

TEST_F(TimerFixture, ControlWordAndReadBack) {
  make();
  timer->trigger_mode.value.set("overflow");
  EXPECT_EQ((timer->controlValue() >> 10) & 3, 1u);
  timer->trigger_mode.value.set("both");
  EXPECT_EQ((timer->controlValue() >> 10) & 3, 2u);
  timer->trigger_mode.value.set("Overflow");  // no option of that name: falls back to "none"
  EXPECT_EQ((timer->controlValue() >> 10) & 3, 0u);

  memory.write32(kTimer4 + TimerModule::TCLR, (3u << 10) | kTimerPT | (1u << 13) | (1u << 14) | (1u << 7));
  timer->readControl();
  EXPECT_EQ(timer->trigger_mode.value.get(), "none");
  EXPECT_TRUE(timer->toggle_mode.value.get());
  EXPECT_TRUE(timer->capture_mode.value.get());
  EXPECT_TRUE(timer->input_enable.value.get());
  EXPECT_TRUE(timer->invert_pulse_enable.value.get());
  EXPECT_FALSE(timer->start_timer.value.get());
}

TEST_F(TimerFixture, MappingTakesTheRegistersAndFiresReady) {
  // What a previous program left in the timer.
  mio::Address regs = 0;
  ASSERT_TRUE(mio::map(4096, kTimer4, regs));
  reg::write32(regs + TimerModule::TLDR, 0xFFFF0000);
  reg::write32(regs + TimerModule::TTGR, 1);
  reg::write32(regs + TimerModule::TCLR, kTimerST | kTimerAR | (1u << 10));
  make(VTree().set("timer_load_value/value", 5).set("start_timer/value", "false").set("compare_value/value", 9));
  EXPECT_EQ(ready_events, 1);
  EXPECT_TRUE(timer->start_timer.value.get());
  EXPECT_EQ(timer->trigger_mode.value.get(), "overflow");
  EXPECT_EQ(timer->timer_load_value.value.get(), 0xFFFF0000u);
  EXPECT_EQ(timer->compare_value.value.get(), 9u);
  EXPECT_GE(timer->timer_counter.value.get(), 0xFFFF0000u);

  board->advance(1);  // 24000 clocks on
  root.evaluate();
  EXPECT_EQ(timer->timer_counter.value.get(), 0xFFFF0000u + 24000u);
  board->advance(1);
  EXPECT_EQ(timer->timer_counter.value.get(), 0xFFFF0000u + 24000u);  // until the next evaluation
  root.evaluate();
  EXPECT_EQ(timer->timer_counter.value.get(), 0xFFFF0000u + 48000u);

  // The trigger button loads the counter.
  timer->trigger_button.value.set(true);
  EXPECT_EQ(model.counter(), 0xFFFF0000u);
  // A stopped timer's counter holds what was set.
  timer->stop();
  EXPECT_TRUE(timer->setCounter(0));
  board->advance(1);
  EXPECT_EQ(model.counter(), 0u);
  EXPECT_EQ(reg(TimerModule::TCRR), 0u);
}

TEST_F(TimerFixture, UnmappedTimerFiresNothingAndReportsFalse) {
  make(VTree(), 0);
  EXPECT_EQ(ready_events, 0);
  std::uint32_t value = 7;
  EXPECT_FALSE(timer->readCounter(value));
  EXPECT_EQ(value, 7u);
  EXPECT_FALSE(timer->writeCounter(1));
  EXPECT_FALSE(timer->setCounter(0));
  EXPECT_FALSE(timer->writeCounter());
  EXPECT_FALSE(timer->writeLoad());
  EXPECT_FALSE(timer->writeCompare());
  EXPECT_FALSE(timer->trigger());
  EXPECT_FALSE(timer->updateLoad());
  EXPECT_FALSE(timer->updateCounter());
  timer->setFrequency(1000);
  EXPECT_EQ(timer->loadValue(), 0xFFFFD120u);  // the presets still change the IOs
  EXPECT_TRUE(memory.writeLog().empty());
}

TEST_F(TimerFixture, Rendering) {
  make(VTree().set("label", "Timer Module 4"));
  HTML details;
  HTML& summary = timer->renderSummaryHTML(details, "Timer Module 4");
  auto selects = test::all(summary, "x-select");
  ASSERT_EQ(selects.size(), 1u);
  EXPECT_EQ(test::attr(*selects[0], "fill"), "false");
  auto digitals = test::all(summary, "x-digital");
  ASSERT_EQ(digitals.size(), 1u);
  EXPECT_NE(test::attr(*digitals[0], "class").find("bp5-large"), std::string::npos);

  HTML content;
  timer->renderContentHTML(content);
  auto sections = test::all(content, "details");
  ASSERT_EQ(sections.size(), 5u);
  std::string text = test::written(content);
  for (const char* title :
       {"Clock Configuration", "PWM Configuration", "Stopwatch Configuration", "Counter Configuration", "Custom Registers"})
    EXPECT_NE(text.find(title), std::string::npos) << title;
  EXPECT_NE(test::written(*sections[1]).find("/timer_4/setup_mode/pwm/duty_cycle"), std::string::npos);
  const std::string registers = test::written(*sections[4]);
  EXPECT_LT(registers.find("/timer_4/trigger_button"), registers.find("/timer_4/compare_value"));
  EXPECT_EQ(timer->icon.get(), "time");
  EXPECT_TRUE(timer->register_size.hidden.get());
}

}  // namespace
