/*
 * Programs an I2C clock generator to one of seven output rates and offers a test that reads its
 * status. The constructor just connects handlers; once the bus is ready, onReady waits, subscribes
 * to the rate selection and programs the chip. Later selections run program again, which finds the
 * register bytes in a table by the name of the rate.
 */
#include "devices/SI5351.h"

#include <cstring>

#include "core/NodeFactory.h"
#include "core/SequenceNode.h"
#include "core/member.h"
#include "devices/I2CBus.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<SI5351> SI5351_registration("si5351");

// The three p1 bytes form one number, high byte first, and r0 holds the power of two for R in its
// upper nibble. For "25000", P1 is 0x3C80 = 15488, so a = 16000 / 128 = 125; 0x70 means R = 128,
// and 400 MHz / (125 x 128) = 25 kHz.
struct Si5351Rate {
  const char* name;
  std::uint8_t p1_high, p1_mid, p1_low, r0;
};

// Multisynth 0 in integer mode from PLLA at 400 MHz: a = (P1 + 512) / 128,
// CLK0 = 400 MHz / (a x R).
constexpr Si5351Rate kSi5351Rates[] = {
    {"5000", 1, 0x36, 0x80, 0x70},   {"10000", 0, 0x9A, 0x00, 0x70},  {"25000", 0, 0x3C, 0x80, 0x70},
    {"50000", 0, 0x3C, 0x80, 0x60},  {"100000", 0, 0x3C, 0x80, 0x50}, {"125000", 0, 0x62, 0x00, 0x40},
    {"150000", 0, 0x51, 0x00, 0x40},
};

const Si5351Rate& si5351_rate(const std::string& text) {
  for (const Si5351Rate& rate : kSi5351Rates)
    if (text == rate.name) return rate;
  // Text that matches no row gets the 25 kHz entry, so callers always have a valid row.
  return kSi5351Rates[2];
}

VTree si5351_defaults(const VTree& tree) {
  return VTree()
      .set("label", "SI5351")
      .set("icon", "alarm")
      .set("detail", "I2C programable clock generator.")
      .set("address/value", 96)
      .merge(tree);
}

// The option name doubles as the lookup key in the rate table, so the two must be spelled alike.
VTree si5351_option(SelectIO* select, const char* name, const char* label) {
  return VTree(select).set("name", name).set("label", label);
}

}  // namespace

std::array<std::uint8_t, 4> SI5351::rateBytes(const std::string& clock) {
  const Si5351Rate& rate = si5351_rate(clock);
  return {rate.p1_high, rate.p1_mid, rate.p1_low, rate.r0};
}

SI5351::SI5351(const VTree& tree)
    : I2CSlave(si5351_defaults(tree)),
      clock(member::tree(this, "clock", "Clock", "The selected clock rate.").set("value", "10000").set("units", "Hz")),
      rate_5000(si5351_option(&clock, "5000", "5kHz")),
      rate_10000(si5351_option(&clock, "10000", "10kHz")),
      rate_25000(si5351_option(&clock, "25000", "25kHz")),
      rate_50000(si5351_option(&clock, "50000", "50kHz")),
      rate_100000(si5351_option(&clock, "100000", "100kHz")),
      rate_125000(si5351_option(&clock, "125000", "125kHz")),
      rate_150000(si5351_option(&clock, "150000", "150kHz")),
      test(member::tree(this, "test", "Initialize and start", "Exercises the I2C communication link.")) {
  get(I2CBus::EVENT_READY).connect([this] { onReady(); });
  test.get(Events(EVENT_SEQUENCE_BEGIN)).connect([this] { checkStatus(); });
}

SI5351::~SI5351() = default;

void SI5351::pause(std::uint32_t ms) { xtime::sleep_ms(ms); }

void SI5351::onReady() {
  pause(500);
  clock.get(EVENT_VALUE_CHANGED).connect([this] { program(); });
  program();
}

bool SI5351::program() {
  // Keeps two runs from mixing their register sequences.
  std::lock_guard<std::mutex> lock(program_mutex_);
  const Si5351Rate& rate = si5351_rate(clock.value.get());
  std::uint8_t byte = 0;
  // This read probes the device: if it does not answer, nothing is written.
  if (!readRegister(3, byte)) return false;
  writeRegister(3, 0xFF);
  for (std::uint8_t reg = 16; reg <= 23; ++reg) writeRegister(reg, 0x80);
  writeRegister(183, 0xC0);
  // P1 is 0x0600 = 1536 here, so the PLL multiplier is (1536 + 512) / 128 = 16.
  const std::uint8_t plla[] = {0x00, 0x01, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00};
  for (std::uint8_t i = 0; i < 8; ++i) writeRegister(static_cast<std::uint8_t>(26 + i), plla[i]);
  writeRegister(177, 0xA0);
  const std::uint8_t ms0[] = {0x00, 0x01, rate.p1_high, rate.p1_mid, rate.p1_low, 0x00, 0x00, 0x00};
  for (std::uint8_t i = 0; i < 8; ++i) writeRegister(static_cast<std::uint8_t>(42 + i), ms0[i]);
  writeRegister(16, 0x4F);
  if (readRegister(44, byte)) {
    // Register 44 also holds the top bits of P1, written in the loop above, so the low nibble is
    // kept. For "5000" that gives 0x70 | 0x01 = 0x71.
    writeRegister(44, static_cast<std::uint8_t>(rate.r0 | (byte & 0x0F)));
    readRegister(44, byte);
  }
  // The outputs were disabled at the start through the same register and come back last, after the
  // dividers are written.
  return writeRegister(3, 0x00);
}

void SI5351::checkStatus() {
  std::uint8_t status = 0;
  // The first match decides the message: a status of 0xA0 reports initialization, not the PLLA
  // lock.
  if (!readRegister(0, status)) {
    test.fail({"Unable to receive device status over I2C", "", "", 0});
  } else if (status & 0x80) {
    test.fail({"Device in initialization state still", "", "", 0});
  } else if (status & 0x40) {
    test.fail({"PLLB loss of lock status, reference clock failure", "", "", 0});
  } else if (status & 0x20) {
    test.fail({"PLLA loss of lock status, reference clock failure", "", "", 0});
  } else {
    test.pass();
  }
}
