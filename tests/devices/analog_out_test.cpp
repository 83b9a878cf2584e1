// Analog output channels, the SoftSpan channel and the converter components:
// limits, codes and the update byte in a channel's block, the slew step, the
// output modes, the readback, binding again, the calibration words and the
// renderings.

#include "devices/AnalogOutIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "devices/LTC2666.h"
#include "devices/RU5DAC.h"
#include "devices/VL5DAC.h"
#include "devices/ZEK5DAC.h"
#include "formats/HTML.h"
#include "pru/PRUICSS.h"
#include "support/CapturedOutput.h"
#include "support/ChildProcess.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"
#include "support/TestRoot.h"

namespace {

using test::named;

// Returns a reference, so a test can read the mark that a new code sets and also clear it, as the
// firmware does.
std::uint8_t& update_byte(PackedIO& word) { return reinterpret_cast<std::uint8_t*>(&word)[0]; }

// Takes the low 16 bits as signed, for channels whose codes run from -32767 to 32767. The SoftSpan
// test leaves the same bits unsigned, because there 0 is the bottom of the span.
std::int16_t block_code(const PRUAnalogOutIO& block) { return static_cast<std::int16_t>(block.code & 0xFFFFu); }

class AnalogOutTest : public test::ClockedTest {
 protected:
  void SetUp() override {
    ClockedTest::SetUp();
    std::memset(&blocks, 0, sizeof blocks);
    std::memset(&updates, 0, sizeof updates);
  }
  test::TestRoot root;
  AnalogIO frequency{named(&root, "frequency").set("value", "1000")};
  alignas(16) PRUAnalogOutIO blocks[2];
  PackedIO updates[2];
};

TEST_F(AnalogOutTest, LimitsAndCodes) {
  AnalogOutIO out(named(&root, "out"));
  root.init();
  out.bindSharedMemoryHooks(&blocks[0], &updates[0]);
  // The code is the clamped voltage divided by 10/32767 V per bit, cut towards zero: 5.0 gives
  // 16383.5 and so 16383, -2.5 gives -8191.75 and so -8191. Clamping comes first, so 12.0 can't
  // overflow the 16 bits.
  const struct {
    double set;
    double stored;
    std::int16_t code;
  } cases[] = {{12.0, 10.0, 32767}, {-10.0001, -10.0, -32767}, {0.0, 0.0, 0}, {5.0, 5.0, 16383}, {-2.5, -2.5, -8191}};
  for (const auto& c : cases) {
    out.value.set(c.set);
    EXPECT_EQ(out.value.get(), c.stored) << c.set;
    EXPECT_EQ(block_code(blocks[0]), c.code) << c.set;
  }
  // The limits have bounds of their own: they can narrow the span of -10 to 10 V but not widen it.
  out.upper_limit.value.set(15.0);
  EXPECT_EQ(out.upper_limit.value.get(), 10.0);
  out.lower_limit.value.set(-20.0);
  EXPECT_EQ(out.lower_limit.value.get(), -10.0);
  out.upper_limit.value.set(3.0);
  EXPECT_EQ(out.value.get(), -2.5);
  out.value.set(4.0);
  EXPECT_EQ(out.value.get(), 3.0);

  // Limits the wrong way round end after one step, at the upper one.
  out.lower_limit.value.set(5.0);
  out.value.set(-1.0);
  EXPECT_EQ(out.value.get(), -1.0);
  out.value.set(8.0);
  EXPECT_EQ(out.value.get(), 3.0);
}

TEST_F(AnalogOutTest, SameCodeWritesNothingAndNoGainNoCode) {
  AnalogOutIO out(named(&root, "out"));
  root.init();
  out.bindSharedMemoryHooks(&blocks[0], &updates[0]);
  out.value.set(1.0);
  EXPECT_EQ(update_byte(updates[0]), 1);
  update_byte(updates[0]) = 0;  // the firmware took it
  tick();
  out.value.set(1.0);
  out.value.setAlways(1.0);
  EXPECT_EQ(update_byte(updates[0]), 0);
  // 1.0 V is 3276.7 bits and 1.00001 V about 3276.73. Both are cut to 3276, so the update byte
  // stays down.
  out.value.set(1.00001);  // the same code
  EXPECT_EQ(update_byte(updates[0]), 0);

  // The gain is the divisor when volts become bits. At 0 there is no quotient to write, so the
  // code falls back to 0.
  out.raw_gain.value.set(0.0);
  out.value.set(7.0);
  EXPECT_EQ(block_code(blocks[0]), 0);
  EXPECT_EQ(blocks[0].slewStep, 0u);
}

TEST_F(AnalogOutTest, SlewStep) {
  AnalogOutIO out(named(&root, "out").set("conversion_frequency_ref/value", "/frequency"));
  AnalogOutIO lone(named(&root, "lone"));
  root.init();
  out.bindSharedMemoryHooks(&blocks[0], &updates[0]);
  lone.bindSharedMemoryHooks(&blocks[1], &updates[1]);
  EXPECT_EQ(out.conversion_frequency_ref.target(), &frequency);
  // The step is the rate divided by the gain and by the frequency, rounded to the nearest code:
  // 65.53 gives 66 here, and 32.77 gives 33 at 2000 Hz. Output codes are cut instead, so the two
  // conversions differ.
  EXPECT_EQ(blocks[0].slewStep, 66u);  // 20 V/s, 10/32767 V/bit, 1000 Hz
  EXPECT_EQ(blocks[0].slewEnable, 0u);
  EXPECT_EQ(blocks[1].slewStep, 0u);  // no frequency
  out.slew_control_enable.value.set(true);
  EXPECT_EQ(blocks[0].slewEnable, 1u);
  frequency.value.set(0.0);
  EXPECT_EQ(blocks[0].slewStep, 0u);
  frequency.value.set(2000.0);
  EXPECT_EQ(blocks[0].slewStep, 33u);
  // At 2000 Hz this rate would need about 1.6 billion codes per conversion, far past 16 bits, so
  // the step stops at 32767.
  out.slew_rate.value.set(-1e9);  // |rate|, saturated
  EXPECT_EQ(blocks[0].slewStep, 32767u);
}

TEST_F(AnalogOutTest, OutputModesAndReset) {
  AnalogOutIO out(named(&root, "out"));
  root.init();
  out.bindSharedMemoryHooks(&blocks[0], &updates[0]);
  EXPECT_FALSE(out.readonly.get());
  out.value.set(4.0);
  // Leaving manual mode puts the value and the code back to 0, so the old 4.0 doesn't live on
  // under an expression.
  out.output_mode.value.set("expression");
  EXPECT_TRUE(out.readonly.get());
  EXPECT_EQ(out.value.get(), 0.0);
  EXPECT_EQ(block_code(blocks[0]), 0);
  out.output_expression.value.set("1.5 + 1");
  out.emit(EVENT_COMPONENT_UPDATE_OUTPUTS);
  EXPECT_EQ(out.value.get(), 2.5);
  EXPECT_EQ(block_code(blocks[0]), 8191);

  out.output_mode.value.set("process_control");
  EXPECT_TRUE(out.readonly.get());
  // Being readonly doesn't stop a set() from code. The expression text is still stored, and the
  // update event must not bring its 2.5 back in this mode.
  out.value.set(1.0);
  out.emit(EVENT_COMPONENT_UPDATE_OUTPUTS);  // no expression here
  EXPECT_EQ(out.value.get(), 1.0);
  out.output_mode.value.set("manual");
  EXPECT_FALSE(out.readonly.get());
  EXPECT_EQ(out.value.get(), 0.0);

  int changes = 0;
  auto keep = out.get(EVENT_VALUE_CHANGED).connect([&] { ++changes; });
  // The value is already 0 after the switch to manual, so the one change counted shows that a
  // reset announces the value even when it stays the same.
  out.reset_button.value.set(true);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(out.value.get(), 0.0);
}

TEST_F(AnalogOutTest, ReadbackAndASecondBind) {
  AnalogOutIO out(named(&root, "out"));
  root.init();
  out.updateReadback();  // unbound: nothing
  EXPECT_EQ(out.readback.value.get(), 0.0);
  out.bindSharedMemoryHooks(&blocks[0], &updates[0]);
  // The cast yields 0x8001 with no sign bits above it, so the channel must take the sign from bit
  // 15: -32767 times 10/32767 is -10 V.
  blocks[0].readbackCode = static_cast<std::uint16_t>(-32767);
  int readbacks = 0;
  auto keep = out.readback.get(EVENT_VALUE_CHANGED).connect([&] { ++readbacks; });
  out.emit(EVENT_COMPONENT_EVALUATE);
  EXPECT_DOUBLE_EQ(out.readback.value.get(), -10.0);
  out.emit(EVENT_COMPONENT_EVALUATE);
  EXPECT_EQ(readbacks, 2);  // unchanged, still announced

  out.value.set(2.0);
  // No setting changes at this moment, so binding itself has to bring the new block up to date and
  // raise its update byte.
  out.bindSharedMemoryHooks(&blocks[1], &updates[1]);
  EXPECT_EQ(block_code(blocks[1]), block_code(blocks[0]));
  EXPECT_EQ(update_byte(updates[1]), 1);
  EXPECT_EQ(blocks[1].slewStep, blocks[0].slewStep);
  readbacks = 0;
  out.emit(EVENT_COMPONENT_EVALUATE);
  EXPECT_EQ(readbacks, 1);  // one subscription, not two
  update_byte(updates[0]) = 0;
  out.value.set(3.0);
  EXPECT_EQ(update_byte(updates[0]), 0);  // the old block is left alone
  EXPECT_EQ(block_code(blocks[1]), 9830);
}

TEST_F(AnalogOutTest, SoftSpanCodes) {
  LTC2666 out(named(&root, "out"));
  root.init();
  out.bindSharedMemoryHooks(&blocks[0], &updates[0]);
  EXPECT_EQ(out.icon.get(), "comparison");
  EXPECT_DOUBLE_EQ(out.raw_gain.value.get(), 10.0 / 65535);
  // Codes count up from the bottom of the span: 5 V is three quarters of the way from -10 to 10 V,
  // and 0.75 times 65535 is cut to 49151.
  const struct {
    double volts;
    std::uint16_t code;
  } cases[] = {{0.0, 32768}, {-10.0, 0}, {5.0, 49151}, {10.0, 65535}};
  for (const auto& c : cases) {
    out.value.set(c.volts);
    EXPECT_EQ(blocks[0].code & 0xFFFFu, c.code) << c.volts;
  }
  for (const auto& [code, volts] : {std::pair{65535u, 10.0}, std::pair{0u, -10.0}}) {
    blocks[0].readbackCode = code;
    out.updateReadback();
    EXPECT_NEAR(out.readback.value.get(), volts, 1e-9);
  }

  // The span is now 0 to 10 V, so 0 V moves from code 32768 to 0. Below it, -3 V is held at 0 and
  // doesn't wrap round.
  out.min_output.value.set(0);
  out.value.set(0.0);
  EXPECT_EQ(blocks[0].code & 0xFFFFu, 0u);
  out.value.set(10.0);
  EXPECT_EQ(blocks[0].code & 0xFFFFu, 65535u);
  out.value.set(-3.0);
  EXPECT_EQ(blocks[0].code & 0xFFFFu, 0u);

  // A span without codes: code 0, readback untouched, one error per span.
  out.value.set(6.0);
  // The capture starts before the span shrinks to 0 to 0 V, so an error logged by that very change
  // is counted too.
  test::CapturedOutput output;
  out.max_output.value.set(0);
  out.value.set(7.0);
  out.value.set(8.0);
  const double readback = out.readback.value.get();
  blocks[0].readbackCode = 1234;
  out.updateReadback();
  EXPECT_EQ(out.readback.value.get(), readback);
  EXPECT_EQ(blocks[0].code & 0xFFFFu, 0u);
  EXPECT_EQ(test::count_of(output.text(), "has no converter codes"), 1);
}

TEST_F(AnalogOutTest, Renderings) {
  AnalogOutIO out(named(&root, "out"));
  root.init();
  HTML element("div");
  out.renderInputHTML(element);
  const HTML& group = element.child(0);
  EXPECT_EQ(test::attr(group, "class"), "bp5-control-group align-center");
  ASSERT_EQ(group.childCount(), 3u);
  EXPECT_EQ(test::attr(group.child(0), "style"), "width: 6rem;");
  EXPECT_EQ(test::attr(group.child(1), "style"), "width: 7.5rem;");
  EXPECT_EQ(test::attr(group.child(1), "stepper"), "true");
  EXPECT_EQ(test::attr(group.child(1), "min"), "-10");
  EXPECT_EQ(test::attr(group.child(1), "max"), "10");
  EXPECT_NE(test::attr(group.child(2), "class").find("bp5-small bp5-minimal"), std::string::npos);

  for (const char* mode : {"develop", "product"}) {
    root.admin.mode.value.set(mode);
    // Rendering appends to the element it is given, so each mode needs a fresh one; a shared one
    // would mix the rows of both.
    HTML content("div");
    out.renderContentHTML(content);
    const std::string html = test::written(content);
    EXPECT_EQ(html.find("Calibration") != std::string::npos, std::string(mode) == "develop") << mode;
    EXPECT_EQ(test::count_of(html, "bp5-inline compact"), std::string(mode) == "develop" ? 7 : 4) << html;
  }
}

// A board with a PRU subsystem whose shared RAM is a buffer of the test.
class ModelDACTest : public AnalogOutTest {
 protected:
  void SetUp() override {
    AnalogOutTest::SetUp();
    std::memset(ram, 0, sizeof ram);
    clock.init();
  }
  // Maps the buffer, then announces it. The pointer must be stored first, because the DACs bind
  // their channels on this event and leave them unbound if nothing is mapped.
  void clearSharedRAM() {
    pruss.shared_ram.store(ram);
    pruss.emit(PRUICSS::EVENT_SHARED_RAM_CLEARED);
  }
  // Copies the bytes out, so the offset, counted in bytes from the start of the RAM, needs no
  // alignment for T. T must be trivially copyable.
  template <typename T>
  T word(std::uint32_t offset) const {
    T value;
    std::memcpy(&value, ram + offset, sizeof value);
    return value;
  }

  // Declared ahead of its children, so it outlives them. A DAC placed under this board finds
  // pruss; one placed elsewhere gets none.
  Component board{named(&root, "board")};
  PRUICSS pruss{named(&board, "pruss")};
  AnalogIO clock{named(&board, "clock").set("value", "1000")};
  alignas(16) std::uint8_t ram[1024];
};

TEST_F(ModelDACTest, VL5ChannelsBlocksAndCalibrationWords) {
  VL5DAC dac(named(&board, "dac"), clock);
  dac.init();
  ASSERT_EQ(dac.channels().size(), 8u);
  EXPECT_EQ(dac.channel[0]->label.get(), "Analog Output 1");
  EXPECT_EQ(std::string(dac.channel[7]->getName()), "channel_8");
  EXPECT_EQ(dac.channel[2]->conversion_frequency_ref.target(), &clock);
  EXPECT_EQ(dac.reset.label.get(), "Reset DAC");
  EXPECT_FALSE(dac.channel[0]->isBound());  // nothing mapped at the start

  clearSharedRAM();
  for (const auto& channel : dac.channel) EXPECT_TRUE(channel->isBound());
  // Blocks start at 432 and take 16 bytes each, with the code 4 bytes in, so the second channel's
  // code is at 448 + 4. The first channel's update byte lies just ahead, at 428.
  EXPECT_EQ(word<std::uint32_t>(432 + 4) & 0xFFFFu, 32768u);  // channel 1's code at 0 V
  EXPECT_EQ(ram[428], 1);
  dac.channel[1]->value.set(5.0);
  EXPECT_EQ(word<std::uint32_t>(448 + 4) & 0xFFFFu, 49151u);

  // A new gain must rewrite the code as well as its own word: 5.0 times 1.5 is 7.5 V, seven
  // eighths of the span.
  dac.channel[1]->calibration_gain.value.set(1.5);
  EXPECT_EQ(word<float>(368), 1.5f);
  EXPECT_EQ(word<std::uint32_t>(448 + 4) & 0xFFFFu, 57343u);  // 7.5 V with the new gain
  // The offset is stored in codes, not volts: 0.01 / (10/65535) is 65.5, cut to 65. Words are 4
  // bytes apart, so the fourth channel's is 12 bytes in.
  dac.channel[3]->calibration_offset.value.set(0.01);
  EXPECT_EQ(word<std::int32_t>(396 + 12), 65);

  // Hidden: out of the content and the updates, still bound and set.
  dac.channel[2]->hidden.set(true);
  std::memcpy(ram + 432 + 32 + 8, "\x00\x00\x00\x00", 4);
  int readbacks = 0;
  auto keep = dac.channel[2]->readback.get(EVENT_VALUE_CHANGED).connect([&] { ++readbacks; });
  dac.emit(EVENT_COMPONENT_EVALUATE);
  EXPECT_EQ(readbacks, 0);
  dac.channel[2]->value.set(10.0);
  EXPECT_EQ(word<std::uint32_t>(432 + 32 + 4) & 0xFFFFu, 65535u);
  HTML content("div");
  dac.renderContentHTML(content);
  const std::string html = test::written(content);
  EXPECT_EQ(html.find("Analog Output 3"), std::string::npos);
  EXPECT_NE(html.find("Analog Output 4"), std::string::npos);

  // A second clear rewrites everything, with one set of subscriptions.
  std::memset(ram, 0, sizeof ram);
  // The RAM has lost its codes but the channels keep their settings, so the event alone must bring
  // back 57343, calibration gain included.
  clearSharedRAM();
  EXPECT_EQ(word<std::uint32_t>(448 + 4) & 0xFFFFu, 57343u);
  EXPECT_EQ(word<std::uint32_t>(432 + 12), 131u);  // 20 V/s at 1000 Hz, 10/65535 V/bit
  int readbacks_1 = 0;
  auto keep_1 = dac.channel[0]->readback.get(EVENT_VALUE_CHANGED).connect([&] { ++readbacks_1; });
  dac.emit(EVENT_COMPONENT_EVALUATE);
  EXPECT_EQ(readbacks_1, 1);
}

TEST_F(ModelDACTest, ZEK5AndRU5Offsets) {
  ZEK5DAC zek5(named(&board, "zek5"), clock);
  RU5DAC ru5(named(&board, "ru5"), clock);
  zek5.init();
  ru5.init();
  // One event binds both converters to the same buffer, where their maps overlap: the RU5 block at
  // 276 covers ZEK5 offset words from 280 on. The offset checked below is at 308, past that
  // block's end at 292.
  clearSharedRAM();
  zek5.channel[0]->value.set(10.0);
  EXPECT_EQ(word<std::uint32_t>(448 + 4) & 0xFFFFu, 32767u);
  EXPECT_EQ(ram[444], 1);
  zek5.channel[1]->calibration_gain.value.set(2.0);
  EXPECT_EQ(word<float>(252), 2.0f);
  // This is -32.767 codes at 10/32767 V per bit, and the cut goes towards zero, so -32 and not
  // -33.
  zek5.channel[7]->calibration_offset.value.set(-0.01);
  EXPECT_EQ(word<std::int32_t>(280 + 28), -32);
  EXPECT_EQ(ru5.channel_1.label.get(), "Monitor Out");
  EXPECT_EQ(ru5.channels().size(), 1u);
  ru5.channel_1.value.set(-10.0);
  EXPECT_EQ(static_cast<std::int16_t>(word<std::uint32_t>(276 + 4) & 0xFFFFu), -32767);
  EXPECT_EQ(ram[272], 1);
}

TEST_F(ModelDACTest, WithoutABoardPRUTheChannelsStayPlain) {
  // Two ways to have no memory: loose has no PRU beside it, so boardPRU() is null, while unmapped
  // has one whose shared RAM pointer was never stored.
  Component other(named(&root, "other"));
  VL5DAC loose(named(&other, "dac"), clock);
  VL5DAC unmapped(named(&board, "dac"), clock);
  loose.init();
  unmapped.init();
  pruss.emit(PRUICSS::EVENT_SHARED_RAM_CLEARED);  // not mapped
  unmapped.channel[0]->calibration_gain.value.set(3.0);
  EXPECT_FALSE(unmapped.channel[0]->isBound());
  EXPECT_FALSE(loose.channel[0]->isBound());
  EXPECT_EQ(loose.boardPRU(), nullptr);
  for (std::uint8_t byte : ram) ASSERT_EQ(byte, 0);
}

}  // namespace
