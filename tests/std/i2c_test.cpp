/*
 * Tests the i2c functions against a simulated board whose bus keeps a log of the transfers that
 * reached it. The fixture opens the bus, sets its speed and clears that log, so a test sees only
 * its own transfers. Results are checked from three sides: the return value, the registers of a
 * simulated chip, and the bus log, which also proves that a refused request never got that far.
 * Captured output separates the failures that are logged from those reported by the return value
 * alone.
 */
#include "std/i2c.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/CapturedOutput.h"
#include "support/SimulatedBoard.h"

namespace {

using Kind = sim::I2CTransfer::Kind;

// Bus 1 of the simulated AM335x with a register chip at 0x48, opened as the
// bus node opens it.
struct I2C : testing::Test {
  // Declared first because bus refers to an object reached through the board.
  test::SimulatedBoard board;
  sim::I2CBus& bus = *board->i2cBus("/dev/i2c1");
  std::shared_ptr<sim::I2CRegisterChip> chip = std::make_shared<sim::I2CRegisterChip>(256);
  // Stays -1 if opening fails; TearDown still runs then and passes it to close.
  int fd = -1;

  void SetUp() override {
    bus.attach(0x48, chip);
    ASSERT_TRUE(i2c::open("/dev/i2c1", fd));
    ASSERT_TRUE(i2c::set_speed(fd, 100000));
    // Has to come last in the setup, so that the transfer counts in the tests begin at zero.
    bus.clearTransfers();
  }
  void TearDown() override { i2c::close(fd); }
};

TEST_F(I2C, OpenResetsTheBusAndMarksTheDescriptor) {
  EXPECT_GT(fd, 0);
  // The one reset is the one made by open in SetUp.
  EXPECT_EQ(bus.resets(), 1);
  EXPECT_EQ(bus.speed(), 100000u);
  // The descriptor must not be inherited by programs this process starts.
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

TEST_F(I2C, RegisterWriteAndRead) {
  // The first byte selects the register; the following ones go to that register and its
  // successors, here 0x10 and 0x11.
  const std::uint8_t write[] = {0x10, 0xDE, 0xAD};
  EXPECT_TRUE(i2c::send(fd, 0x48, write, sizeof write, true));
  EXPECT_EQ(chip->get(0x10), 0xDE);
  EXPECT_EQ(chip->get(0x11), 0xAD);
  // Sends just the register number and leaves out the stop, so that the receive follows within the
  // same bus transaction.
  EXPECT_TRUE(i2c::send_byte(fd, 0x48, 0x10, false));
  std::uint8_t got[2] = {};
  EXPECT_TRUE(i2c::recv(fd, 0x48, got, 2, true));
  EXPECT_EQ(got[0], 0xDE);
  EXPECT_EQ(got[1], 0xAD);
  std::uint8_t byte = 0;
  EXPECT_TRUE(i2c::read_byte(fd, 0x48, byte));
  // The chip's position has moved past the two bytes just read, from 0x10 to 0x12.
  EXPECT_EQ(byte, chip->get(0x12));

  auto log = bus.transfers();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1].kind, Kind::send);
  EXPECT_EQ(log[1].data, std::vector<std::uint8_t>{0x10});
  EXPECT_FALSE(log[1].stop);
  EXPECT_TRUE(log[2].stop);
  EXPECT_TRUE(log[3].stop);  // read_byte always ends with a stop
}

TEST_F(I2C, SixtyFourBytesGoThroughSixtyFiveAreRefused) {
  std::vector<std::uint8_t> data(65);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  test::CapturedOutput out;
  EXPECT_TRUE(i2c::send(fd, 0x48, data.data(), 64, true));
  EXPECT_FALSE(i2c::send(fd, 0x48, data.data(), 65, true));
  std::vector<std::uint8_t> into(65, 0xEE);
  EXPECT_FALSE(i2c::recv(fd, 0x48, into.data(), 65, true));
  EXPECT_TRUE(i2c::recv(fd, 0x48, into.data(), 64, true));
  // One message each for the refused send and the refused receive; the 64-byte calls log nothing.
  EXPECT_EQ(out.messages(), std::vector<std::string>(2, "Error: I2C messages can not be greater than 64 bytes."));
  auto log = bus.transfers();
  ASSERT_EQ(log.size(), 2u);  // nothing reached the bus for the refused ones
  EXPECT_EQ(log[0].data.size(), 64u);
  EXPECT_EQ(log[1].kind, Kind::recv);
  EXPECT_EQ(log[1].data.size(), 64u);
}

TEST_F(I2C, NullBuffersAndClosedDescriptors) {
  test::CapturedOutput out;
  // The cast picks the overload for raw buffers; a bare nullptr could also stand for a text.
  EXPECT_FALSE(i2c::send(fd, 0x48, static_cast<const void*>(nullptr), 1, true));
  EXPECT_FALSE(i2c::recv(fd, 0x48, nullptr, 1, true));
  // A default StringView has null data, so it counts as a null buffer and gives the third message
  // expected below.
  EXPECT_FALSE(i2c::send(fd, 0x48, StringView(), true));
  std::uint8_t byte = 7;
  EXPECT_FALSE(i2c::send(-1, 0x48, &byte, 1, true));  // no log for a closed bus
  EXPECT_FALSE(i2c::recv(-1, 0x48, &byte, 1, true));
  EXPECT_FALSE(i2c::read_byte(-1, 0x48, byte));
  EXPECT_FALSE(i2c::set_speed(-1, 100000));
  // 0 is treated as not open, just like -1, so a zeroed descriptor cannot reset whatever standard
  // input is.
  EXPECT_FALSE(i2c::reset(0));
  EXPECT_FALSE(i2c::reset(-1));
  EXPECT_EQ(out.messages(), std::vector<std::string>(3, "Error: Null pointer passed as I2C buffer."));
  EXPECT_TRUE(bus.transfers().empty());
}

TEST_F(I2C, TextsGoWithoutTheirTerminatingZero) {
  // A text of 0x20, 'h', 'i' fills registers 0x20 and 0x21. A terminating zero sent along would
  // land in 0x22 and wipe this marker.
  chip->set(0x22, 0x77);
  // A hex escape takes in all hex digits that follow, so the letter after \x20 must not be one of
  // a to f; 'h' ends it here.
  EXPECT_TRUE(i2c::send(fd, 0x48, std::string("\x20hi"), true));
  EXPECT_TRUE(i2c::send(fd, 0x48, "\x30ok", true));
  // The length of 2 covers the register byte and 'y'; the rest of the literal is not sent.
  EXPECT_TRUE(i2c::send(fd, 0x48, StringView("\x40yes", 2), true));
  auto log = bus.transfers();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].data, (std::vector<std::uint8_t>{0x20, 'h', 'i'}));
  EXPECT_EQ(log[1].data, (std::vector<std::uint8_t>{0x30, 'o', 'k'}));
  EXPECT_EQ(log[2].data, (std::vector<std::uint8_t>{0x40, 'y'}));
  EXPECT_EQ(chip->get(0x20), 'h');
  EXPECT_EQ(chip->get(0x21), 'i');
  EXPECT_EQ(chip->get(0x22), 0x77);  // no zero byte written behind the text
}

TEST_F(I2C, FailedTransfersChangeNothingAndAreNotLogged) {
  test::CapturedOutput out;
  std::uint8_t byte = 0x5A;
  EXPECT_FALSE(i2c::read_byte(fd, 0x49, byte));  // nobody at 0x49
  EXPECT_EQ(byte, 0x5A);
  // Checked before any other i2c call, since callers rely on errno to learn why the transfer
  // failed and a later call may change it.
  EXPECT_EQ(errno, EIO);
  std::uint8_t into[4] = {1, 2, 3, 4};
  bus.transferFaults().failNext(1, EIO);
  EXPECT_FALSE(i2c::recv(fd, 0x48, into, 4, true));
  // The caller's buffer is filled only after a successful transfer, so it keeps its old bytes
  // here.
  EXPECT_EQ(into[0], 1);
  EXPECT_EQ(into[3], 4);
  EXPECT_FALSE(i2c::send_byte(fd, 0x49, 1, true));
  EXPECT_TRUE(out.messages().empty());

  // A receive of nothing still makes the call and copies nothing.
  EXPECT_TRUE(i2c::recv(fd, 0x48, into, 0, true));
  EXPECT_EQ(into[0], 1);
  EXPECT_EQ(bus.transfers().back().kind, Kind::recv);
}

TEST_F(I2C, SpeedAndResetFailures) {
  test::CapturedOutput out;
  bus.speedFaults().failNext(1, EIO);
  EXPECT_FALSE(i2c::set_speed(fd, 400000));
  // Still the speed set by the fixture, and the bus remains usable: the reset that follows
  // succeeds and is the second after the one in open.
  EXPECT_EQ(bus.speed(), 100000u);
  EXPECT_TRUE(i2c::reset(fd));
  EXPECT_EQ(bus.resets(), 2);
  EXPECT_EQ(out.messages(), std::vector<std::string>{"Error: Input/output error (5) Failed to set I2C bus speed"});
}

TEST(I2COpen, MissingBusesAndFailedResets) {
  test::SimulatedBoard board;
  test::CapturedOutput out;
  // A value that is neither valid nor -1 shows that a failed open writes -1 itself.
  int fd = 99;
  EXPECT_FALSE(i2c::open("/dev/i2c9", fd));
  EXPECT_EQ(fd, -1);

  // A failed reset is logged but does not fail the open: the descriptor is returned and works,
  // only without the close-on-exec flag.
  board->i2cBus("/dev/i2c2")->resetFaults().failNext(1, EBUSY);
  EXPECT_TRUE(i2c::open("/dev/i2c2", fd));
  EXPECT_GT(fd, 0);
  EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);  // only a reset bus is marked
  EXPECT_TRUE(i2c::set_speed(fd, 100000));
  EXPECT_TRUE(i2c::close(fd));
  auto messages = out.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], "Error: No such file or directory (2) Failed to open I2C device file. '/dev/i2c9'");
  EXPECT_EQ(messages[1], "Error: Device or resource busy (16) Failed to reset I2C bus. '/dev/i2c2'");
  // The captured text carries the source file of the logging call, which the messages themselves
  // leave out.
  EXPECT_NE(out.text().find("i2c.cpp:"), std::string::npos);
}

}  // namespace
