/*
 * Drives the SI5351 clock generator over a simulated I2C bus and checks both the register writes
 * and the frequency the simulated chip derives from them. The fixture attaches the chip at address
 * 0x60 and reduces the bus log to register and value pairs, which are compared with the full
 * expected sequence for a rate. A clock value set while the bus is open programs the chip on the
 * calling thread, so the log can be read at once; one set earlier takes effect when the bus opens.
 */
#include "devices/SI5351.h"

#include <gtest/gtest.h>

#include "core/NodeFactory.h"
#include "devices/SimulatedI2C.h"
#include "sim/ClockChips.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

class QuickSI5351 : public SI5351 {
 public:
  using SI5351::SI5351;
  std::vector<std::uint32_t> pauses;

 protected:
  // Records the requested wait and returns at once, so tests can check its length without spending
  // the time.
  void pause(std::uint32_t ms) override { pauses.push_back(ms); }
};

struct ClockGenerator : test::SimulatedI2C {
  std::shared_ptr<sim::SI5351Chip> chip = std::make_shared<sim::SI5351Chip>();
  QuickSI5351 generator{test::named(&bus, "pru_clock")};
  void SetUp() override {
    // The base prepares the simulated bus that the chip is then attached to. The generator member
    // is constructed before either step.
    SimulatedI2C::SetUp();
    simulated().attach(0x60, chip);
  }
  // The writes (register, value) since the last clear.
  std::vector<Bytes> writes() {
    std::vector<Bytes> out;
    // A two-byte send is a register write. A one-byte send only selects the register for a read
    // and is left out.
    for (auto& t : transfersTo(0x60))
      if (t.kind == Kind::send && t.data.size() == 2) out.push_back(t.data);
    return out;
  }
};

// The eleven steps with the rate's four bytes.
std::vector<Bytes> programming(std::uint8_t p1_high, std::uint8_t p1_mid, std::uint8_t p1_low, std::uint8_t reg44) {
  // Comparing the whole list fixes the order as well as the values: register 3 is written first
  // with 0xFF and last with 0x00, around everything else.
  std::vector<Bytes> out{{3, 0xFF}};
  for (std::uint8_t r = 16; r <= 23; ++r) out.push_back({r, 0x80});
  out.push_back({183, 0xC0});
  const std::uint8_t plla[] = {0, 1, 0, 6, 0, 0, 0, 0};
  for (std::uint8_t i = 0; i < 8; ++i) out.push_back({static_cast<std::uint8_t>(26 + i), plla[i]});
  out.push_back({177, 0xA0});
  const std::uint8_t ms0[] = {0, 1, p1_high, p1_mid, p1_low, 0, 0, 0};
  for (std::uint8_t i = 0; i < 8; ++i) out.push_back({static_cast<std::uint8_t>(42 + i), ms0[i]});
  out.push_back({16, 0x4F});
  // The second write to register 44, which the loop above has already given p1_high. For 5000 it
  // goes from 1 to 0x70 | 1 = 0x71.
  out.push_back({44, reg44});
  out.push_back({3, 0x00});
  return out;
}

TEST_F(ClockGenerator, RatesProgramTheirBytesAndTheChipsClock) {
  struct Case {
    const char* clock;
    std::uint8_t p1_high, p1_mid, p1_low, r0;
    double hz;
  };
  // P1 is 128 times the divider minus 512. For "150000" the divider is 166, so P1 = 20736 =
  // 0x5100, and 400 MHz / 166 / 16 gives about 150602 Hz, not the nominal rate.
  const Case cases[] = {
      {"150000", 0, 0x51, 0x00, 0x40, 400e6 / 166 / 16},
      {"5000", 1, 0x36, 0x80, 0x70, 5000},
      {"100000", 0, 0x3C, 0x80, 0x50, 100000},
  };
  open();
  ASSERT_EQ(generator.pauses, std::vector<std::uint32_t>{500});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clock);
    simulated().clearTransfers();
    generator.clock.value.set(c.clock);  // programs from this thread
    // Register 44 keeps the low nibble it read back: P1's bits 17-16.
    EXPECT_EQ(writes(), programming(c.p1_high, c.p1_mid, c.p1_low, c.r0 | c.p1_high));
    EXPECT_NEAR(chip->clk0Hz(), c.hz, 1.0);
  }
  EXPECT_NEAR(chip->clk0Hz(), 100000, 1e-6);
  EXPECT_NEAR(chip->pllaHz(), 400e6, 1e-3);
}

TEST(ClockGeneratorRates, TextsThatNameNoRateTakeThe25kHzRow) {
  using Row = std::array<std::uint8_t, 4>;
  // This has the P1 of the 100000 row with a final division by 128 in place of 32, hence 25 kHz.
  EXPECT_EQ(SI5351::rateBytes("7000"), (Row{0, 0x3C, 0x80, 0x70}));
  EXPECT_EQ(SI5351::rateBytes(""), SI5351::rateBytes("25000"));
  EXPECT_EQ(SI5351::rateBytes("125000"), (Row{0, 0x62, 0x00, 0x40}));
  EXPECT_EQ(SI5351::rateBytes("10000"), (Row{0, 0x9A, 0x00, 0x70}));
}

TEST_F(ClockGenerator, ProgrammingFollowsReadyAndStopsWhenRegisterThreeIsUnreadable) {
  simulated().clearTransfers();
  start();
  generator.clock.value.set("5000");
  EXPECT_TRUE(transfersTo(0x60).empty());  // nothing before the bus is ready
  open();
  // Read of register 3 first: its number, then one byte.
  auto log = transfersTo(0x60);
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0].data, Bytes{3});
  EXPECT_EQ(log[1].kind, Kind::recv);
  EXPECT_NEAR(chip->clk0Hz(), 5000, 1e-6);

  simulated().clearTransfers();
  // The single failure hits the send that selects register 3, so program gives up before writing
  // anything.
  chip->faults().failNext(1);
  EXPECT_FALSE(generator.program());
  EXPECT_EQ(transfersTo(0x60).size(), 1u);  // the failed register number, nothing after
}

TEST_F(ClockGenerator, StatusTest) {
  struct Case {
    std::uint8_t status;
    bool answers;
    const char* state;
    const char* message;
  };
  // 0xC0 has the bits of the first two rows set, and the initialization message wins. The
  // unanswered row has a clean status of 0, so only the missing answer can fail it.
  const Case cases[] = {
      {0xC0, true, "fail", "Device in initialization state still"},
      {0x40, true, "fail", "PLLB loss of lock status, reference clock failure"},
      {0x20, true, "fail", "PLLA loss of lock status, reference clock failure"},
      {0x00, false, "fail", "Unable to receive device status over I2C"},
      {0x10, true, "pass", nullptr},
  };
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    chip->setStatus(c.status);
    chip->setNoAnswer(!c.answers);
    generator.test.reset_button.value.set(true);
    ASSERT_TRUE(run(generator.test));
    EXPECT_EQ(generator.test.state.value.get(), c.state);
    if (c.message) {
      EXPECT_EQ(generator.test.message.value.get(), c.message);
    }
  }
}

TEST(ClockGeneratorFactory, RegisteredUnderItsElementAndClassName) {
  for (const char* name : {"si5351", "SI5351"}) {
    std::unique_ptr<Node> made(NodeFactory::create(name, test::named("made")));
    auto* generator = dynamic_cast<SI5351*>(made.get());
    ASSERT_NE(generator, nullptr) << name;
  }
}

}  // namespace
