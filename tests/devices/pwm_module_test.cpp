/*
 * Drives a PWM module on a simulated subsystem and checks both the register words it stores and
 * the frequency and duty that the model derives from them. The fixture builds the module under a
 * root, clears the write log and then initialises the root, so the log begins with the module's
 * own start sequence. Tests change settings and read either the model's registers, for the
 * resulting state, or the named list of writes, for their order. Register writes need a mapped
 * module, but the clock control is reached without one.
 */
#include "devices/PWMModule.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "formats/HTML.h"
#include "sim/PwmSubsystem.h"
#include "support/CapturedOutput.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/SimulatedBoard.h"
#include "support/TestRoot.h"

namespace {

using Write = sim::PhysicalMemory::Write;
constexpr std::uint64_t kEpwm0 = 0x48300200;
// One word switches the time-base clocks of all three subsystems: the module stores 7 to turn them
// on and 0 to turn them off.
constexpr std::uint64_t kPwmssCtrl = 0x44E10664;

// The references are bound to the board's memory, so the board has to be the first of these
// members. The module is declared after the root and is therefore destroyed before it.
struct PwmFixture : test::ClockedTest {
  test::SimulatedBoard board;
  sim::PhysicalMemory& memory = board->memory();
  sim::PwmSubsystem& model = *board->memory().model<sim::PwmSubsystem>("pwmss0");
  test::TestRoot root;
  std::unique_ptr<PWMModule> pwm;

  // The parent is set before the module is built, so that root.init() reaches it. An offset of 0
  // leaves the module unmapped.
  void make(VTree config = VTree(), std::uint64_t offset = kEpwm0) {
    config.setParent(&root);
    config.set("name", "pwm_0").set("register_offset/value", offset);
    pwm = std::make_unique<PWMModule>(config);
    memory.clearWriteLog();
    root.init();
  }
  std::uint16_t reg(std::uint32_t offset) { return model.epwmRegister(offset); }
  // The stores of the module: (register name, value); the clock control as "CTRL".
  std::vector<std::pair<std::string, std::uint32_t>> writes() const {
    static const std::pair<std::uint32_t, const char*> names[] = {
        {PWMModule::TBCTL, "TBCTL"}, {PWMModule::TBPRD, "TBPRD"},   {PWMModule::CMPA, "CMPA"},
        {PWMModule::CMPB, "CMPB"},   {PWMModule::AQCTLA, "AQCTLA"}, {PWMModule::AQCTLB, "AQCTLB"}};
    std::vector<std::pair<std::string, std::uint32_t>> out;
    // Writes to other addresses are left out of the list; those it contains keep their order.
    for (const Write& w : memory.writeLog()) {
      if (w.physical == kPwmssCtrl) out.emplace_back("CTRL", w.value);
      for (const auto& [offset, name] : names)
        if (w.physical == kEpwm0 + offset) out.emplace_back(name, w.value);
    }
    return out;
  }
};

TEST_F(PwmFixture, DefaultsAndTheStartSequence) {
  // At the default 100 kHz a 100 MHz clock gives 1000 counts per period, stored as 999 because
  // counting starts at 0. One count is then 0.1 percent of duty; the long decimal is 0.1 held in
  // single precision and widened to double.
  make();
  EXPECT_EQ(reg(PWMModule::TBCTL), 0x0038);
  EXPECT_EQ(reg(PWMModule::TBPRD), 999);
  EXPECT_EQ(pwm->duty_cycle_resolution.value.get(), 0.10000000149011612);
  EXPECT_EQ(reg(PWMModule::AQCTLA), 0x0012);
  EXPECT_EQ(reg(PWMModule::AQCTLB), 0x0102);
  EXPECT_EQ(reg(PWMModule::CMPA), 0);
  EXPECT_EQ(reg(PWMModule::CMPB), 0);
  // The order matters here: both compares come first, then the full set of registers, then the
  // clocks go on, and the action, period and control words are stored once more after that.
  std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"CMPA", 0},        {"CMPB", 0},        {"TBCTL", 0x38},  {"TBPRD", 999},   {"CMPA", 0},
      {"CMPB", 0},        {"AQCTLA", 0x12},   {"AQCTLB", 0x102}, {"CTRL", 7},     {"AQCTLA", 0x12},
      {"AQCTLB", 0x102},  {"TBPRD", 999},     {"TBCTL", 0x38}};
  EXPECT_EQ(writes(), expected);
  EXPECT_TRUE(model.timeBaseClockOn());
  EXPECT_DOUBLE_EQ(model.pwmFrequency(), 100000.0);
  EXPECT_EQ(model.dutyA(), 0.0);
}

// The cases share one module and build on each other, so their order is part of the test. An empty
// change looks at another register after the preceding case. Inverting a channel swaps the actions
// 1 and 2, as in 0x0012 and 0x0021.
TEST_F(PwmFixture, SettingsReachTheRegisters) {
  make();
  // At 50% the compare is half of 1000 counts. At 100% it is 1000, which a counter ending at 999
  // does not reach. For 1 kHz the period is 99999, or 0x1869F, of which the register takes 0x869F.
  // At 10 kHz the period has 10000 counts, so the 50% of channel A becomes 5000.
  struct Case {
    const char* what;
    std::function<void()> change;
    std::uint32_t offset;
    std::uint16_t value;
  } cases[] = {
      {"duty A 50%", [&] { pwm->duty_cycle_a.value.set(50.0); }, PWMModule::CMPA, 500},
      {"duty B 100%: above the period", [&] { pwm->duty_cycle_b.value.set(100.0); }, PWMModule::CMPB, 1000},
      {"1 kHz at /1: the low 16 bits", [&] { pwm->frequency.value.set(1000.0); }, PWMModule::TBPRD, 0x869F},
      {"0 Hz", [&] { pwm->frequency.value.set(0.0); }, PWMModule::TBPRD, 0},
      {"above 100 MHz", [&] { pwm->frequency.value.set(2e8); }, PWMModule::TBPRD, 0},
      {"back to 10 kHz", [&] { pwm->frequency.value.set(10000.0); }, PWMModule::TBPRD, 9999},
      {"the compares follow the period", [] {}, PWMModule::CMPA, 5000},
      {"/4 and /8", [&] { pwm->hspclkdiv.value.set("hspclkdiv_4"); pwm->clkdiv.value.set("clkdiv_8"); },
       PWMModule::TBCTL, 0x38 | (2 << 7) | (3 << 10)},
      {"freeze", [&] { pwm->mode.value.set("freeze"); }, PWMModule::TBCTL, 0x38 | 3 | (2 << 7) | (3 << 10)},
      {"freeze stops A", [] {}, PWMModule::AQCTLA, 0x0555},
      {"freeze stops B", [] {}, PWMModule::AQCTLB, 0x0555},
      {"down count", [&] { pwm->mode.value.set("down_count"); }, PWMModule::AQCTLA, 0x0081},
      {"down count B", [] {}, PWMModule::AQCTLB, 0x0801},
      {"down count, A inverted", [&] { pwm->invert_channel_a.value.set(true); }, PWMModule::AQCTLA, 0x0042},
      {"up count, A inverted", [&] { pwm->mode.value.set("up_count"); }, PWMModule::AQCTLA, 0x0021},
      {"up count, B inverted", [&] { pwm->invert_channel_b.value.set(true); }, PWMModule::AQCTLB, 0x0201},
      {"shadowed period", [&] { pwm->register_mode.value.set(0); pwm->clkdiv.value.set("clkdiv_1"); },
       PWMModule::TBCTL, 0x30 | (2 << 7)},
  };
  for (const auto& c : cases) {
    c.change();
    EXPECT_EQ(reg(c.offset), c.value) << c.what;
  }
  EXPECT_EQ(pwm->tbprd.value.get(), 2499);  // 10 kHz at /4
  // The arguments fill two-bit fields from the lowest upwards. 5, 6 and 7 are cut to 1, 2 and 3,
  // so the fields read 1, 2, 3, 1, 2, 3, which is 0x0E79.
  EXPECT_EQ(PWMModule::actionWord(5, 6, 7, 1, 2, 3), 0x0E79);  // each action cut to two bits
}

TEST_F(PwmFixture, ChannelsOffAndTheStop) {
  make(VTree().set("duty_cycle_a/value", 25).set("duty_cycle_b/value", 75));
  EXPECT_DOUBLE_EQ(model.dutyA(), 0.25);
  EXPECT_DOUBLE_EQ(model.dutyB(), 0.75);

  memory.clearWriteLog();
  // With B still running, the full set is stored again and the clocks stay on. The word 0x555 puts
  // action 1 in all six fields, and the compare of A keeps its 250.
  pwm->pwm_channel_a.value.set(false);
  std::vector<std::pair<std::string, std::uint32_t>> expected = {
      {"TBCTL", 0x38}, {"TBPRD", 999}, {"CMPA", 250}, {"CMPB", 750}, {"AQCTLA", 0x555}, {"AQCTLB", 0x102}, {"CTRL", 7}};
  EXPECT_EQ(writes(), expected);
  EXPECT_EQ(model.dutyA(), 0.0);
  EXPECT_DOUBLE_EQ(model.dutyB(), 0.75);

  memory.clearWriteLog();
  pwm->pwm_channel_b.value.set(false);
  // With both outputs off, just the two action words are stored, and the clocks go off after them.
  expected = {{"AQCTLA", 0x555}, {"AQCTLB", 0x555}, {"CTRL", 0}};
  EXPECT_EQ(writes(), expected);
  EXPECT_FALSE(model.timeBaseClockOn());
  EXPECT_EQ(model.pwmFrequency(), 0.0);
  // The clocks of the other two subsystems went off with it.
  EXPECT_FALSE(memory.model<sim::PwmSubsystem>("pwmss2")->timeBaseClockOn());

  // The stop turns A off, then B.
  pwm->pwm_channel_a.value.set(true);
  pwm->pwm_channel_b.value.set(true);
  memory.clearWriteLog();
  pwm->stop();
  auto w = writes();
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w.back(), std::make_pair(std::string("CTRL"), 0u));
  EXPECT_FALSE(pwm->pwm_channel_a.value.get());
  EXPECT_FALSE(pwm->pwm_channel_b.value.get());
  // After the first 0x555 for A, the word of B must still appear as 0x102. This shows that B was
  // active when A went off.
  auto first_off = std::find(w.begin(), w.end(), std::make_pair(std::string("AQCTLA"), 0x555u));
  ASSERT_NE(first_off, w.end());
  EXPECT_NE(std::find(first_off, w.end(), std::make_pair(std::string("AQCTLB"), 0x102u)), w.end());
}

// The start sequence has 13 writes. The 12 to module registers fail with one message each, and the
// clock control still gets its 7.
TEST_F(PwmFixture, UnmappedModuleLogsEveryFailedWriteAndStillSwitchesTheClocks) {
  // The capture has to begin before make(), because the writes fail during initialisation.
  test::CapturedOutput out;
  make(VTree(), 0);
  const std::string text = out.text();
  int tbctl = 0;
  std::size_t at = 0;
  while ((at = text.find("Error: Can't write TBCTL", at)) != std::string::npos) {
    ++tbctl;
    // Goes back to the start of the log line to check that the source file is named ahead of the
    // message.
    const std::size_t newline = text.rfind('\n', at);
    const std::size_t start = newline == std::string::npos ? 0 : newline;
    EXPECT_NE(text.substr(start, at - start).find("pwm_module.cpp:"), std::string::npos);
    // Moves past this match; without it the search would find the same position again and not end.
    ++at;
  }
  EXPECT_EQ(tbctl, 2);
  const auto messages = test::log_messages(text);
  EXPECT_EQ(messages.size(), 13u - 1u);  // every register write of the start but the clock control
  for (const auto& message : messages) EXPECT_EQ(message.rfind("Error: Can't write ", 0), 0u) << message;
  EXPECT_EQ(memory.read32(kPwmssCtrl), 7u);
}

// 1 kHz needs 100000 counts, more than the 65536 of a 16-bit period. The excess is cut off and
// leaves 99999 - 65536 = 34463; dividing the clock by 2 gives 50000 counts, stored as 49999.
TEST_F(PwmFixture, PeriodThatDoesNotFitIsLogged) {
  make();
  test::CapturedOutput out;
  pwm->frequency.value.set(1000.0);
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Error: /pwm_0 PWM frequency 1000 Hz needs a prescale of 2", 0), 0u) << messages[0];
  EXPECT_EQ(pwm->tbprd.value.get(), 34463);
  // With the prescale it fits, and nothing is logged.
  test::CapturedOutput quiet;
  pwm->hspclkdiv.value.set("hspclkdiv_2");
  EXPECT_TRUE(quiet.messages().empty());
  EXPECT_EQ(pwm->tbprd.value.get(), 49999);
  EXPECT_DOUBLE_EQ(model.pwmFrequency(), 1000.0);
}

// The three sections are the prescale and the two channels, in that order. The period register is
// computed from the frequency and must not appear as a field.
TEST_F(PwmFixture, Rendering) {
  make();
  HTML content;
  HTML& returned = pwm->renderContentHTML(content);
  EXPECT_EQ(&returned, &content);
  ASSERT_EQ(content.childCount(), 1u);
  const HTML& column = content.child(0);
  EXPECT_EQ(test::attr(column, "class"), "column gaps");
  auto sections = test::all(column, "details");
  ASSERT_EQ(sections.size(), 3u);
  const std::string text = test::written(column);
  for (const char* part : {"Prescale", "PWM Channel A", "PWM Channel B", "Enable Output", "Invert Output"})
    EXPECT_NE(text.find(part), std::string::npos) << part;
  EXPECT_EQ(text.find("/pwm_0/tbprd"), std::string::npos);
  EXPECT_NE(test::written(*sections[0]).find("/pwm_0/clkdiv"), std::string::npos);
  EXPECT_NE(test::written(*sections[2]).find("/pwm_0/invert_channel_b"), std::string::npos);
}

}  // namespace
