/*
 * Tests the AD5593R driver against a simulated chip at address 16 on a bus that is stepped by
 * hand. Settings made on the channels reach the chip as register writes, and each bus step polls
 * the inputs and publishes what it reads. The checks look from both sides: at the log of transfers
 * and the registers of the chip model, and at the values on the driver's nodes. With post_on_loop
 * set, writes run on the root's loop instead of in the setter, and the tests then wait for the
 * chip to show them.
 */
#include "devices/AD5593R.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "core/subs/JSONSubscriptionSession.h"
#include "devices/SimulatedI2C.h"
#include "sim/AD5593RChip.h"
#include "support/CapturedOutput.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

// The chip model, noting the threads its writes come from.
class WatchedChip : public sim::AD5593RChip {
 public:
  using AD5593RChip::AD5593RChip;
  // Notes the calling thread before passing the write on, so that a test can tell writes made on
  // the loop from those made by the setter.
  bool write(const std::uint8_t* data, std::size_t length, bool stop) override {
    {
      std::lock_guard<std::mutex> lock(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    return AD5593RChip::write(data, length, stop);
  }
  // Guards threads, because the test's own thread and the loop can both write to the chip. A test
  // takes it as well before it reads or clears the list.
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

// Puts the chip on the bus before any driver exists; each test then makes the driver with its own
// settings and opens the bus when it needs to.
struct Converter : test::SimulatedI2C {
  std::shared_ptr<WatchedChip> chip;
  std::unique_ptr<AD5593R> das;

  void SetUp() override {
    SimulatedI2C::SetUp();
    chip = std::make_shared<WatchedChip>(&board->analog(), "das");
    simulated().attach(16, chip);
  }
  void TearDown() override {
    // The base joins the loop first. The driver goes next, while the bus it is a child of still
    // exists, since the bus is a member of the base.
    SimulatedI2C::TearDown();  // the posted work has ended
    das.reset();
  }
  AD5593R& make(VTree tree = VTree()) {
    das = std::make_unique<AD5593R>(tree.merge(test::named(&bus, "das")));
    return *das;
  }
  // The index counts from 0 while the node names count from 1: channel(7) is the node channel_8.
  AD5593R::Channel& channel(std::size_t i) { return das->channels[i]; }
  std::vector<Bytes> sends() {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(16))
      if (t.kind == Kind::send) out.push_back(t.data);
    return out;
  }
  // The pointers of the three-byte writes, in order.
  std::vector<int> registerWrites() {
    // Three bytes are a pointer and two data bytes. One-byte sends only select what is read next
    // and are left out.
    std::vector<int> out;
    for (auto& bytes : sends())
      if (bytes.size() == 3) out.push_back(bytes[0]);
    return out;
  }
  static bool contains(const std::vector<int>& writes, int pointer) {
    return std::find(writes.begin(), writes.end(), pointer) != writes.end();
  }
};

TEST_F(Converter, DacCommandsToCodesAndReadback) {
  make();
  open();
  // Commands are limited to 0 to 5 V and the code is cut, not rounded: 2.5 / 5 * 4095 = 2047.5
  // gives 2047. NaN gives code 0.
  struct Case {
    std::size_t pin;
    double volts;
    unsigned code;
  } cases[] = {{0, -1.0, 0}, {3, 6.0, 4095}, {5, 2.5, 2047}, {7, 1.0, 819}, {2, std::nan(""), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.volts);
    // Enabled before the log is cleared, so that only the command's own transfers are compared.
    channel(c.pin).dac_enable.value.set(true);
    simulated().clearTransfers();
    channel(c.pin).dac_command.value.set(c.volts);
    const auto sent = sends();
    ASSERT_EQ(sent.size(), 2u);
    // For pin 3 at code 4095 the bytes are 0x13, 0xBF and 0xFF: 0x80 plus the pin in bits 4 to 6
    // plus the upper four bits of the code, then its lower eight.
    EXPECT_EQ(sent[0], (Bytes{std::uint8_t(0x10 + c.pin), std::uint8_t(0x80 + (c.pin << 4) + (c.code >> 8)),
                              std::uint8_t(c.code & 0xFF)}));
    // The second send selects the pin's DAC for the readback, whose code is turned back into
    // volts: 819 gives 1.0.
    EXPECT_EQ(sent[1], (Bytes{std::uint8_t(0x50 + c.pin)}));
    EXPECT_EQ(chip->dacCode(static_cast<unsigned>(c.pin)), c.code);
    EXPECT_DOUBLE_EQ(channel(c.pin).dac_readback.value.get(), c.code * (1.0 / 4095.0) * 5.0);
  }
  // A pin that is no DAC output writes nothing.
  simulated().clearTransfers();
  EXPECT_FALSE(das->writeDAC(1));
  EXPECT_TRUE(sends().empty());
}

TEST_F(Converter, ReferenceAndFullScale) {
  make();
  struct Case {
    bool internal;
    double external;
    bool range;
    double reference, full_scale;
  } cases[] = {{true, 3.0, true, 2.5, 5.0}, {true, 1.0, false, 2.5, 2.5}, {false, 3.0, true, 3.0, 6.0},
               {false, 3.0, false, 3.0, 3.0}};
  for (const Case& c : cases) {
    das->internal_reference.value.set(c.internal);
    das->external_reference.value.set(c.external);
    das->dac_range.value.set(c.range);
    // The ADC range is set opposite to the DAC range, so that using the wrong flag shows: with an
    // external 3.0 the DAC reaches 6.0 while the ADC stays at 3.0.
    das->adc_range.value.set(!c.range);
    EXPECT_EQ(das->referenceVoltage(), c.reference);
    EXPECT_EQ(das->fullScale(), c.full_scale);
    EXPECT_EQ(das->adcFullScale(), c.reference * (c.range ? 1 : 2));
  }
}

TEST_F(Converter, ReadyWritesTheWholeConfigurationThenPostsChanges) {
  make(VTree().set("channel_3/dac_enable/value", "true").set("channel_6/dac_enable/value", "true"));
  start();
  // The change is not lost, only held: it shows up as bit 0 of register 0x04 once the bus is open.
  channel(0).adc_enable.value.set(true);  // before ready: nothing goes out
  EXPECT_TRUE(sends().empty());
  open();
  // 0x12 and 0x15 are the DAC data of pins 2 and 5. They go out twice, after the DAC pins are
  // configured and again at the end.
  EXPECT_EQ(registerWrites(), (std::vector<int>{0x03, 0x0B, 0x04, 0x05, 0x12, 0x15, 0x0A, 0x08, 0x09, 0x12, 0x15}));
  EXPECT_EQ(sends()[0], (Bytes{0x03, 0x00, 0x30}));
  EXPECT_EQ(sends()[1], (Bytes{0x0B, 0x02, 0x00}));
  EXPECT_EQ(chip->reg(0x04), 0x01);
  // 0x24 has bits 2 and 5 set, for channel_3 and channel_6.
  EXPECT_EQ(chip->reg(0x05), 0x24);

  // From here on a change is written on the root's loop, not by the setter.
  root.post_on_loop = true;
  simulated().clearTransfers();
  {
    std::lock_guard<std::mutex> lock(chip->mutex);
    chip->threads.clear();
  }
  // Dropping the DAC range clears bit 0x10 of register 0x03 and halves the full scale to 2.5, so
  // 1.0 V becomes code 1638 instead of 819.
  das->dac_range.value.set(false);
  channel(2).dac_command.value.set(1.0);
  ASSERT_TRUE(test::wait_until([&] { return chip->reg(0x03) == 0x20 && chip->dacCode(2) == 1638; }));
  std::lock_guard<std::mutex> lock(chip->mutex);
  // Without this check an empty list would let the loop below pass with nothing compared.
  ASSERT_FALSE(chip->threads.empty());
  for (auto id : chip->threads) EXPECT_NE(id, std::this_thread::get_id());
}

TEST_F(Converter, OneModePerPin) {
  make();
  open();
  channel(1).dac_enable.value.set(true);
  channel(1).dac_command.value.set(2.0);
  // The readback must be non-zero first, or the 0.0 expected after the mode change would prove
  // nothing.
  ASSERT_GT(channel(1).dac_readback.value.get(), 1.9);
  simulated().clearTransfers();
  channel(1).gpo_enable.value.set(true);
  EXPECT_FALSE(channel(1).dac_enable.value.get());
  EXPECT_EQ(channel(1).dac_command.value.get(), 0.0);
  EXPECT_EQ(channel(1).dac_readback.value.get(), 0.0);
  const auto writes = registerWrites();
  // Both the register of the mode left and that of the mode entered are written; pin 1 is bit 0x02
  // in each.
  EXPECT_TRUE(contains(writes, 0x05));
  EXPECT_TRUE(contains(writes, 0x08));
  EXPECT_EQ(chip->reg(0x05), 0);
  EXPECT_EQ(chip->reg(0x08), 0x02);

  // Each mode clears the others.
  channel(1).gpo_command.value.set(true);
  channel(1).adc_enable.value.set(true);
  EXPECT_FALSE(channel(1).gpo_enable.value.get());
  EXPECT_FALSE(channel(1).gpo_command.value.get());
  channel(1).gpi_enable.value.set(true);
  EXPECT_FALSE(channel(1).adc_enable.value.get());
  channel(1).dac_enable.value.set(true);
  EXPECT_FALSE(channel(1).gpi_enable.value.get());
  EXPECT_EQ(chip->reg(0x04), 0);
  EXPECT_EQ(chip->reg(0x0A), 0);
  EXPECT_EQ(chip->reg(0x05), 0x02);
}

TEST_F(Converter, AdcPublishesEveryReadingMinusTheOffset) {
  make();
  chip->setInput(0, 1.0);
  open();
  channel(0).adc_enable.value.set(true);
  channel(0).adc_offset.value.set(0.25);
  int raw_calls = 0, adc_calls = 0;
  channel(0).adc_raw.get(EVENT_VALUE_CHANGED).connect([&] { ++raw_calls; });
  channel(0).adc.get(EVENT_VALUE_CHANGED).connect([&] { ++adc_calls; });
  // The input stays constant, yet each step has to notify once: readings are published even when
  // they do not change.
  for (int i = 0; i < 3; ++i) step();
  EXPECT_EQ(raw_calls, 3);
  EXPECT_EQ(adc_calls, 3);
  // The tolerance is one code step of the 5 V range.
  EXPECT_NEAR(channel(0).adc_raw.value.get(), 1.0, 5.0 / 4095);
  EXPECT_FLOAT_EQ(channel(0).adc.value.get(), channel(0).adc_raw.value.get() - 0.25f);

  das->adc_sample_count.value.set(4);
  simulated().clearTransfers();
  step();
  const auto writes = registerWrites();
  // Each sample starts its own conversion with a write to 0x02, but the four together are
  // published as one reading.
  EXPECT_EQ(std::count(writes.begin(), writes.end(), 0x02), 4);

  // Without samples there is no average, so NaN is published, and again on each later step.
  das->adc_sample_count.value.set(0);
  for (int i = 0; i < 2; ++i) {
    step();
    EXPECT_TRUE(std::isnan(channel(0).adc_raw.value.get()));
    EXPECT_TRUE(std::isnan(channel(0).adc.value.get()));
  }
  // Three single readings, one averaged reading and two NaN readings.
  EXPECT_EQ(raw_calls, 6);

  test::CapturedOutput out;
  // A pin that is not an ADC input reads as 0.0 and is logged, with the pin counted from 1 in the
  // message.
  EXPECT_EQ(das->readADC(3), 0.0);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Error channel ADC not enable: 4"});
}

TEST_F(Converter, DisabledNodeReadsNothingButIsConfigured) {
  make(VTree().set("enabled/value", "false").set("channel_1/adc_enable/value", "true"));
  open();
  EXPECT_TRUE(contains(registerWrites(), 0x04));
  EXPECT_EQ(chip->reg(0x04), 0x01);
  simulated().clearTransfers();
  for (int i = 0; i < 3; ++i) step();
  EXPECT_TRUE(sends().empty());
  // Looks at the whole bus rather than at address 16 only: a disabled node causes no traffic at
  // all.
  EXPECT_TRUE(simulated().transfers().empty());
}

TEST_F(Converter, LoopBackThroughTheWiring) {
  make();
  open();
  // The wires join the chip's outputs to its own inputs, so a command can be followed out and back
  // through the driver.
  board->analog().wire("das/in7", "das/out4");
  board->analog().wire("das/in2", "das/out1");
  channel(4).dac_enable.value.set(true);
  channel(4).dac_command.value.set(1.0);
  channel(7).adc_enable.value.set(true);
  channel(1).gpo_enable.value.set(true);
  channel(2).gpi_enable.value.set(true);
  step();
  EXPECT_NEAR(channel(7).adc.value.get(), 1.0, 5.0 / 4095);
  EXPECT_FALSE(channel(2).gpi_state.value.get());
  // The output changes at once, but the input node learns of it only in the next step.
  channel(1).gpo_command.value.set(true);
  step();
  EXPECT_TRUE(channel(2).gpi_state.value.get());
  EXPECT_FALSE(channel(3).gpi_state.value.get());  // no input pin
}

TEST_F(Converter, FailedReadsPublishNothing) {
  make();
  open();
  chip->setInput(0, 2.0);
  chip->setInput(3, 3.3);
  channel(0).adc_enable.value.set(true);
  channel(3).gpi_enable.value.set(true);
  step();
  ASSERT_TRUE(channel(3).gpi_state.value.get());
  const float raw = channel(0).adc_raw.value.get();
  const std::uint64_t stamp = channel(0).adc_raw.value.timestamp();
  int calls = 0;
  for (IOBase* io : std::initializer_list<IOBase*>{&channel(0).adc_raw, &channel(0).adc, &channel(3).gpi_state})
    io->get(EVENT_VALUE_CHANGED).connect([&] { ++calls; });
  // Input 3 goes low on the chip, so a poll that succeeded would have to change gpi_state. That it
  // stays true below shows the failed poll published nothing.
  chip->setInput(3, 0.0);
  // Moves the clock, so that publishing the old value again would still show as a new timestamp.
  tick();
  // Every transfer of the next poll fails: the GPIO readback, then the
  // pointer of the first conversion.
  simulated().transferFaults().failNext(2);
  step();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(channel(0).adc_raw.value.get(), raw);
  EXPECT_EQ(channel(0).adc_raw.value.timestamp(), stamp);
  EXPECT_TRUE(channel(3).gpi_state.value.get());
  EXPECT_FALSE(das->connected.value.get());
  // A failed DAC readback keeps the readback.
  channel(5).dac_enable.value.set(true);
  channel(5).dac_command.value.set(1.0);
  const double readback = channel(5).dac_readback.value.get();
  simulated().transferFaults().failNext(2);
  channel(5).dac_command.value.set(2.0);  // the write fails, and the readback's pointer
  EXPECT_EQ(channel(5).dac_readback.value.get(), readback);
  // A step without faults restores connected and now delivers the low level set on input 3
  // earlier.
  step();
  EXPECT_TRUE(das->connected.value.get());
  EXPECT_FALSE(channel(3).gpi_state.value.get());
  EXPECT_GT(calls, 0);
}

TEST_F(Converter, PostedDacWritesNeverSplitAReadback) {
  make();
  open();
  // ADC, DAC and input pins together make the steps produce many readbacks for the posted writes
  // to fall between.
  for (std::size_t pin : {0, 1}) channel(pin).adc_enable.value.set(true);
  for (std::size_t pin : {2, 3}) channel(pin).dac_enable.value.set(true);
  channel(4).gpi_enable.value.set(true);
  root.post_on_loop = true;
  simulated().clearTransfers();
  std::atomic<bool> done{false};
  std::thread setter([&] {
    // Even i go to pin 2 and odd i to pin 3, so the last command is 1.99 V on pin 3. Waiting for
    // its code below shows that the final write has reached the chip.
    for (int i = 0; i < 200; ++i) channel(2 + i % 2).dac_command.value.set(0.01 * i);
    done = true;
  });
  while (!done) step();
  setter.join();
  ASSERT_TRUE(test::wait_until([&] { return chip->dacCode(3) == unsigned(1.99 / 5.0 * 4095); }));
  const auto log = transfersTo(16);
  int readbacks = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    // A one-byte send is a pointer write. The next transfer must be its read, because another
    // write in between would move the pointer.
    if (log[i].kind != Kind::send || log[i].data.size() != 1) continue;
    // The log is taken while the loop runs: a last pointer write may still
    // wait for its read.
    if (i + 1 == log.size()) break;
    ++readbacks;
    EXPECT_EQ(log[i + 1].kind, Kind::recv) << "pointer " << int(log[i].data[0]) << " at " << i;
  }
  // Makes sure the loop above compared at least one pair.
  EXPECT_GT(readbacks, 0);
}

TEST_F(Converter, OutsideWritersCannotDriveAPin) {
  make();
  open();
  channel(0).dac_enable.value.set(true);
  JSONSubscriptionSession session;
  // The session needs somewhere to send its output; this writer drops it.
  session.writer_lambda = [](StringView, bool) {};
  for (IOBase* io : std::initializer_list<IOBase*>{&channel(0).dac_command, &channel(0).gpo_command,
                                                    &channel(0).adc_enable, &channel(0).dac_enable,
                                                    &channel(0).gpo_enable, &channel(0).gpi_enable})
    EXPECT_FALSE(io->isWritable()) << io->getName();
  simulated().clearTransfers();
  // The same kind of message is used again below, once the command is writable, which shows that
  // the refusal here is not due to its form.
  session.parseIncomingMessage(R"({"event":"set","data":{")" + channel(0).dac_command.getPath() + R"(/value":4}})");
  EXPECT_EQ(channel(0).dac_command.value.get(), 0.0);
  EXPECT_TRUE(sends().empty());
  // readonly holds back the session, not a direct set: 4 / 5 * 4095 = 3276.
  channel(0).dac_command.value.set(4.0);  // the owner
  EXPECT_EQ(chip->dacCode(0), 3276);
  // A pin the owner leaves to its users.
  channel(0).dac_command.readonly.set(false);
  session.parseIncomingMessage(R"({"event":"set","data":{")" + channel(0).dac_command.getPath() + R"(/value":1}})");
  EXPECT_EQ(chip->dacCode(0), 819);
}

TEST_F(Converter, SoftwareResetAndContent) {
  make();
  open();
  // The value comes from the configuration written on opening. It has to be non-zero for the reset
  // to be seen clearing it.
  EXPECT_EQ(chip->reg(0x0B), 0x0200);
  simulated().clearTransfers();
  EXPECT_TRUE(das->softwareReset());
  EXPECT_EQ(sends(), std::vector<Bytes>{(Bytes{0x0F, 0x0D, 0xAC})});
  EXPECT_EQ(chip->reg(0x0B), 0);

  HTML page("div");
  das->renderContentHTML(page);
  // One block for the settings of the whole chip and one for each of the eight channels.
  ASSERT_EQ(page.childCount(), 9u);
  EXPECT_NE(page.child(0).attribute("open"), nullptr);
  std::vector<std::string> paths;
  test::collect_paths(page.child(0), paths);
  const std::string base = das->getPath();
  EXPECT_EQ(paths, (std::vector<std::string>{base + "/internal_reference", base + "/external_reference",
                                             base + "/adc_range", base + "/dac_range", base + "/adc_sample_count"}));
  // collect_paths appends, so the paths of the first block have to go.
  paths.clear();
  test::collect_paths(page.child(8), paths);
  const std::string ch = base + "/channel_8/";
  // The previews' own children (the offset's buttons) aside.
  std::erase_if(paths, [&](const std::string& path) { return path.find('/', ch.size()) != std::string::npos; });
  EXPECT_EQ(paths, (std::vector<std::string>{ch + "adc_enable", ch + "dac_enable", ch + "gpo_enable", ch + "gpi_enable",
                                             ch + "adc", ch + "adc_raw", ch + "adc_offset", ch + "dac_command",
                                             ch + "dac_readback", ch + "gpo_command", ch + "gpi_state"}));
  std::string html;
  page.child(8).write(html, "\"");
  EXPECT_NE(html.find("Channel 8"), std::string::npos);
  EXPECT_NE(html.find("bp5-inline compact"), std::string::npos);
  // The node's label carries no number; the page adds it in the heading.
  EXPECT_EQ(channel(7).getLabel(), "Channel");
  EXPECT_EQ(das->label.get(), "AD5593R");
  // The default address is the one at which SetUp attached the chip.
  EXPECT_EQ(das->address.value.get(), 16);
}

}  // namespace
