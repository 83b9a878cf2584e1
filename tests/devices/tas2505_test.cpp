#include "devices/TAS2505.h"

#include <gtest/gtest.h>

#include "core/NodeFactory.h"
#include "devices/SimulatedI2C.h"
#include "sim/ClockChips.h"

namespace {

using Kind = sim::I2CTransfer::Kind;
using Bytes = std::vector<std::uint8_t>;

class QuickTAS2505 : public TAS2505 {
 public:
  using TAS2505::TAS2505;
  std::vector<std::uint32_t> pauses;

 protected:
  void pause(std::uint32_t ms) override { pauses.push_back(ms); }
};

struct Amplifier : test::SimulatedI2C {
  std::shared_ptr<sim::TAS2505Chip> chip = std::make_shared<sim::TAS2505Chip>();
  DigitalIO enable{test::named(&root, "amplifier_enable")};
  void SetUp() override {
    SimulatedI2C::SetUp();
    simulated().attach(0x18, chip);
  }
  std::vector<Bytes> pairs() {
    std::vector<Bytes> out;
    for (auto& t : transfersTo(0x18))
      if (t.kind == Kind::send && t.data.size() == 2) out.push_back(t.data);
    return out;
  }
};

TEST_F(Amplifier, SettingsAreLimitedAndWrittenOnceInitialised) {
  QuickTAS2505 amp(test::named(&bus, "audio_buffer").set("address/value", "24"), nullptr);
  start();
  amp.speaker_gain.value.set(9);  // before the initialisation: limited, not sent
  EXPECT_EQ(amp.speaker_gain.value.get(), 5);
  EXPECT_TRUE(transfersTo(0x18).empty());
  open();
  EXPECT_TRUE(amp.initialized());
  EXPECT_EQ(amp.pauses, (std::vector<std::uint32_t>{15, 100}));
  EXPECT_EQ(chip->reg(1, 48), 0x50);
  EXPECT_EQ(chip->reg(1, 16), 4);
  EXPECT_EQ(chip->page(), 1);
  EXPECT_EQ(chip->resets(), 1);

  simulated().clearTransfers();
  amp.headphone_attenuation.value.set(70);
  EXPECT_EQ(pairs(), (std::vector<Bytes>{{0, 1}, {16, 4}, {22, 70}, {48, 0x50}}));
  amp.headphone_driver_mute.value.set(true);
  amp.headphone_driver_gain.value.set(40);
  EXPECT_EQ(amp.headphone_driver_gain.value.get(), 29);
  EXPECT_EQ(chip->reg(1, 16), 0x40 | 29);
  EXPECT_EQ(chip->reg(1, 22), 70);
  EXPECT_EQ(chip->page(), 1);
}

TEST_F(Amplifier, EnableLineGatesTheStartUpSequence) {
  enable.value.set(false);
  QuickTAS2505 amp(test::named(&bus, "audio_buffer").set("address/value", "24"), &enable);
  open();
  EXPECT_TRUE(transfersTo(0x18).empty());
  EXPECT_FALSE(amp.initialized());

  enable.value.set(true);
  EXPECT_TRUE(amp.initialized());
  auto log = transfersTo(0x18);
  // 32 rows, each a write, the register number and a one-byte read; then
  // the four settings writes.
  ASSERT_EQ(log.size(), 32u * 3u + 4u);
  EXPECT_EQ(log[0].data, (Bytes{0, 0}));
  EXPECT_EQ(log[1].data, Bytes{0});
  EXPECT_EQ(log[2].kind, Kind::recv);
  EXPECT_EQ(log[3].data, (Bytes{1, 1}));
  EXPECT_EQ(log[31 * 3].data, (Bytes{45, 2}));
  EXPECT_EQ(log[96].data, (Bytes{0, 1}));
  EXPECT_EQ(chip->reg(1, 45), 0x02);

  enable.value.set(false);
  EXPECT_FALSE(amp.initialized());
  simulated().clearTransfers();
  amp.speaker_gain.value.set(2);
  EXPECT_TRUE(transfersTo(0x18).empty());
}

TEST_F(Amplifier, FactoryNodeInitialisesAtReady) {
  std::unique_ptr<Node> made(NodeFactory::create("tas2505", test::named(&bus, "amp").set("address/value", "24")));
  auto* amp = dynamic_cast<TAS2505*>(made.get());
  ASSERT_NE(amp, nullptr);
  open();
  EXPECT_TRUE(amp->initialized());
  EXPECT_EQ(chip->reg(1, 48), 0x40);
  made.reset();
}

}  // namespace
