/*
 * Runs I2C port expanders and a bus switch against simulated chips, and compares the bytes on the
 * bus with the state of the nodes. A test attaches a chip, builds the device with its
 * configuration and calls open(); each step() then lets the device do its bus work, and
 * clearTransfers() cuts off earlier traffic so that the next comparison sees only what follows.
 * Chip state set from the test, such as pin levels, missing answers or single faults, shows how
 * reads and failures come back into the channels.
 */
#include <gtest/gtest.h>

#include "core/NodeFactory.h"
#include "devices/PCA9536.h"
#include "devices/PCA9545.h"
#include "devices/PCF857x.h"
#include "devices/SimulatedI2C.h"
#include "formats/HTML.h"
#include "sim/PCA9545Chip.h"
#include "sim/PortExpanderChip.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

// The data of the sends to an address, in order.
struct Expanders : test::SimulatedI2C {
  // Reads are left out, and the log goes back to the last clearTransfers(), so a test that doesn't
  // clear it also gets the earlier sends.
  std::vector<Bytes> sends(std::uint32_t address) {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(address))
      if (t.kind == Kind::send) out.push_back(t.data);
    return out;
  }
};

TEST_F(Expanders, PCF8574WritesReleasedBitsAndOutputsAtOnce) {
  auto chip = std::make_shared<sim::QuasiPortChip>(1);
  simulated().attach(0x20, chip);
  // Addresses are configured as decimal text: "32" is the 0x20 at which the chip was attached.
  PCF8574 expander(test::named(&bus, "io").set("address/value", "32"));
  open();
  simulated().clearTransfers();
  step();
  step();
  // Two steps give two equal writes: this expander sends its port again on each step, even with
  // nothing changed.
  EXPECT_EQ(sends(0x20), (std::vector<Bytes>{{0xFF}, {0xFF}}));  // never set: released
  simulated().clearTransfers();
  expander.channels[2].value.set(false);  // channel "3"
  EXPECT_EQ(expander.channels[2].getName(), std::string("3"));
  // Bit 2 cleared from 0xFF gives 0xFB.
  EXPECT_EQ(sends(0x20), std::vector<Bytes>{{0xFB}});  // from this thread, before any step
  EXPECT_EQ(chip->latch(), Bytes{0xFB});
}

TEST_F(Expanders, PCF8574PinsOneToEightTakeTheirSettingsByName) {
  auto chip = std::make_shared<sim::QuasiPortChip>(1);
  simulated().attach(0x20, chip);
  PCF8574 expander(test::named(&bus, "io")
                       .set("address/value", "32")
                       .set("2/label", "Pump")
                       .set("4/value", "false")
                       .set("6/readonly", "true")
                       .set("8/hidden", "true"));
  open();
  ASSERT_EQ(expander.channels.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const DigitalIO& pin = expander.channels[i];
    EXPECT_EQ(std::string(pin.getName()), std::to_string(i + 1));
    EXPECT_EQ(pin.getParent(), &expander);
    // Comparing the two truth values checks both sides: the setting reached the pin named one
    // above its index, and no other pin took it.
    EXPECT_EQ(pin.label.get() == "Pump", i == 1);
    EXPECT_EQ(pin.readonly.get(), i == 5);
    EXPECT_EQ(pin.hidden.get(), i == 7);
  }
  EXPECT_FALSE(expander.channels[3].value.get());
  // Pin "4" set low goes out on the bus at the 7-bit address, pin "6" an
  // input released high.
  simulated().clearTransfers();
  step();
  const std::vector<Bytes> sent = sends(0x20);
  ASSERT_FALSE(sent.empty());
  // 0xFF without bit 3 is 0xF7. Bit 5, the input, has to stay 1, since a 0 would pull its pin low.
  EXPECT_EQ(sent.front(), Bytes{0xF7});
}

TEST_F(Expanders, PCF8575DefaultsInputsAndOutputs) {
  auto chip = std::make_shared<sim::QuasiPortChip>(2);
  simulated().attach(0x21, chip);
  PCF8575 expander(test::named(&bus, "io").set("address/value", "33").set("5/readonly", "true").set("12/value", "true"));
  open();
  simulated().clearTransfers();
  step();
  // Channel 5 (bit 4 of the first byte) is an input: its bit stays 1;
  // channel 12 (bit 3 of the second byte) is an output set true.
  auto written = sends(0x21);
  ASSERT_EQ(written.size(), 1u);
  // Here the outputs that were never set go out low, so only the input's bit and channel 12 are 1.
  EXPECT_EQ(written[0], (Bytes{0x10, 0x08}));
  // An input follows its pin; an output is never changed by a read.
  EXPECT_TRUE(expander.channels[4].value.get());
  // Both pins are moved against the value their channel holds: the input has to follow, the output
  // has to keep its false.
  chip->setLevel(4, false);
  chip->setLevel(0, true);
  step();
  EXPECT_FALSE(expander.channels[4].value.get());
  EXPECT_FALSE(expander.channels[0].value.get());
  EXPECT_TRUE(expander.connected.value.get());
  // The second write comes after the input was set low. Its bit is still 1, so the level read from
  // an input never becomes its output bit, which would hold the pin low from then on.
  for (auto& bytes : sends(0x21)) EXPECT_EQ(bytes[0] & 0x10, 0x10);
}

TEST_F(Expanders, PCF857xFailedWriteSkipsTheReadAndSelfTests) {
  auto chip = std::make_shared<sim::QuasiPortChip>(1);
  simulated().attach(0x20, chip);
  PCF8574 expander(test::named(&bus, "io").set("address/value", "32").set("1/readonly", "true"));
  open();
  EXPECT_EQ(expander.test_read_write.requirement.value.get(), "QVA-107");
  ASSERT_TRUE(run(expander.test_read_write));
  EXPECT_EQ(expander.test_read_write.state.value.get(), "pass");

  chip->setNoAnswer(true);
  simulated().clearTransfers();
  step();
  auto log = transfersTo(0x20);
  // The unanswered write is logged too, so one entry means the step gave up before its read.
  ASSERT_EQ(log.size(), 1u);  // the write only
  EXPECT_EQ(log[0].kind, Kind::send);
  EXPECT_FALSE(expander.connected.value.get());
  // The reset button clears the earlier "pass" before the second run.
  expander.test_read_write.reset_button.value.set(true);
  ASSERT_TRUE(run(expander.test_read_write));
  EXPECT_EQ(expander.test_read_write.state.value.get(), "fail");
  EXPECT_EQ(expander.test_read_write.message.value.get(), "I2C read failure");
}

TEST_F(Expanders, PCF857xFactoryKeysAndPreview) {
  std::unique_ptr<Node> made(NodeFactory::create("pcf8574", test::named("made")));
  EXPECT_NE(dynamic_cast<PCF8574*>(made.get()), nullptr);
  std::unique_ptr<Node> made2(NodeFactory::create("pcf8575", test::named("made2")));
  EXPECT_NE(dynamic_cast<PCF8575*>(made2.get()), nullptr);
  // No chip is attached here: the preview is rendered from configuration alone.
  PCF8574 expander(test::named(&bus, "io").set("label", "Relays").set("8/hidden", "true"));
  start();
  HTML html("div");
  HTML& fieldset = expander.renderPreviewHTML(html);
  EXPECT_EQ(fieldset.tag(), "fieldset");
  EXPECT_EQ(*fieldset.attribute("style"), "max-width: 15rem;");
  EXPECT_EQ(fieldset.child(0).text(), "Relays");
  EXPECT_EQ(fieldset.childCount(), 1u + 1u + 7u);  // legend, address, channels 1 to 7
}

TEST_F(Expanders, PCA9536RegistersDirtyFlagAndPowerCycle) {
  auto chip = std::make_shared<sim::PCA9536Chip>();
  simulated().attach(0x41, chip);
  PCA9536 expander(test::named(&bus, "io").set("address/value", "65"));
  open();
  // The four channels use the low bits and the upper four stay 1. In the configuration byte a 0
  // makes an output, so 0xF0 means four outputs, all low.
  EXPECT_EQ(expander.outputByte(), 0xF0);
  EXPECT_EQ(expander.configurationByte(), 0xF0);
  simulated().clearTransfers();
  step();
  // Configuration (register 3) goes out before the outputs (register 1). The two single bytes then
  // set the register pointer for reading back the inputs and the outputs.
  EXPECT_EQ(sends(0x41), (std::vector<Bytes>{{0x03, 0xF0}, {0x01, 0xF0}, {0x00}, {0x01}}));
  EXPECT_EQ(chip->reg(3), 0xF0);

  expander.channels[1].readonly.set(true);  // "channel_2" becomes an input
  EXPECT_EQ(expander.configurationByte(), 0xF2);
  // An input's bit is 1 in the output byte as well, so making channel 2 an input changes both
  // registers.
  EXPECT_EQ(expander.outputByte(), 0xF0 | 0x02);
  simulated().clearTransfers();
  step();
  auto written = sends(0x41);
  ASSERT_GE(written.size(), 2u);
  EXPECT_EQ(written[0], (Bytes{0x03, 0xF2}));
  EXPECT_EQ(written[1], (Bytes{0x01, 0xF2}));
  EXPECT_TRUE(expander.channels[1].value.get());  // its pin is pulled high

  // A failed read at step 2 leaves every channel as it was.
  chip->setLevel(1, false);
  chip->faults().failNext(1);
  simulated().clearTransfers();
  expander.channels[0].value.set(true);
  // Takes back the failure armed above, so that the next pass can write.
  chip->faults().failNext(0);
  // One call does one stage of the work: this one sends the pending change, the next one starts
  // the read.
  EXPECT_TRUE(expander.processI2C());  // writes the change
  chip->faults().failNext(1);
  // The pin of this channel was set low above while the channel still holds true, so a read that
  // got through would show up as a change.
  auto before = expander.channels[1].value.get();
  // The pointer write of step 2 fails: false, nothing changes.
  EXPECT_FALSE(expander.processI2C());
  EXPECT_EQ(expander.channels[1].value.get(), before);
  EXPECT_TRUE(expander.channels[0].value.get());

  // Power loss: the chip's 0xFF output reads back into the outputs, which
  // then go out again.
  chip->powerCycle();
  step();
  // The test never set this channel, so true can only have come from the chip's output register.
  EXPECT_TRUE(expander.channels[2].value.get());
  EXPECT_TRUE(expander.dirty());
  simulated().clearTransfers();
  step();
  // The first byte of the first send is the register number: the configuration goes out again
  // ahead of the outputs.
  EXPECT_EQ(sends(0x41)[0][0], 0x03);
}

TEST_F(Expanders, PCA9536SelfTest) {
  auto chip = std::make_shared<sim::PCA9536Chip>();
  simulated().attach(0x41, chip);
  PCA9536 expander(test::named(&bus, "io").set("address/value", "65"));
  open();
  ASSERT_TRUE(run(expander.test));
  EXPECT_EQ(expander.test.state.value.get(), "pass");
  chip->setNoAnswer(true);
  expander.test.reset_button.value.set(true);
  ASSERT_TRUE(run(expander.test));
  EXPECT_EQ(expander.test.message.value.get(), "I2C write or read failure.");
}

TEST_F(Expanders, SwitchWritesTheControlByteUntilAcknowledged) {
  auto chip = std::make_shared<sim::PCA9545Chip>();
  simulated().attach(0x70, chip);
  auto behind = std::make_shared<sim::I2CRegisterChip>(16);
  // This chip sits behind the switch and answers on the main bus only while port 2 is selected.
  chip->port(2).attach(0x48, behind);
  PCA9545 sw(test::named(&bus, "switch"));
  open();
  simulated().clearTransfers();
  step();
  step();
  // The control byte has one bit per port, 1 << port, and port 0 is selected at the start. Once
  // acknowledged it isn't sent again, hence one send for two steps.
  EXPECT_EQ(sends(0x70), std::vector<Bytes>{{0x01}});
  std::uint8_t byte = 0;
  EXPECT_FALSE(bus.readByte(0x48, byte));  // port 2 is not connected

  sw.active_port.value.set("2");
  // Setting the same port twice still leads to one write.
  sw.active_port.value.set("2");
  step();
  step();
  // The log wasn't cleared, so the 0x01 from the start is still in front; port 2 gives 1 << 2 =
  // 0x04.
  EXPECT_EQ(sends(0x70), (std::vector<Bytes>{{0x01}, {0x04}}));
  EXPECT_TRUE(bus.readByte(0x48, byte));
  EXPECT_FALSE(chip->port(2).transfers().empty());

  chip->setNoAnswer(true);
  sw.active_port.value.set("3");
  simulated().clearTransfers();
  step();
  step();
  step();
  // Without an acknowledgement the byte stays pending and each step tries again.
  EXPECT_EQ(sends(0x70), (std::vector<Bytes>{{0x08}, {0x08}, {0x08}}));
  chip->setNoAnswer(false);
  step();
  step();
  // Three refused sends and one accepted; the second step after the recovery adds none.
  EXPECT_EQ(sends(0x70).size(), 4u);
  EXPECT_EQ(chip->control(), 0x08);
  // Selecting port 3 has disconnected port 2 and the chip behind it.
  EXPECT_FALSE(bus.readByte(0x48, byte));
}

}  // namespace
