// The NJ5 frequency measurement product on the simulated AM335x: what it
// writes over its configuration, its children, its input pads, the counter
// set-up and counting times on the simulated eQEP registers, the measurement
// block in the PRU shared RAM and its page.
#include "products/NJ5.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StopAndDestroy.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace {

// Each fixture test builds one NJ5 on a simulated board and looks at it from two sides: the values
// of its nodes, and the registers and shared RAM behind them. The test takes the PRU's part by
// storing readings with publish(), then calls updateFrequency() itself, because make() has ended
// the poll thread. Register checks use either the memory as it stands or the write log, which is
// cleared before make() so that it holds the product's stores in order. How far the product has
// been started matters: without init() the shared RAM is unmapped.
constexpr std::uint64_t kEqep0 = 0x48300180, kEqep2 = 0x48304180;

// Members are destroyed in reverse order, so the product goes before the root it is attached to,
// and the board and device root go last. Keep this order when adding fields.
struct Nj5Board : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard simulated;
  std::unique_ptr<test::TestRoot> root = std::make_unique<test::TestRoot>();
  std::unique_ptr<NJ5> product;

  // The stub firmware is installed before a test can start the product, under the two names that
  // the product writes into its install values.
  void SetUp() override {
    test::ClockedTest::SetUp();
    test::install_stub_firmware(device, {"nj5_pru0", "nj5_pru1"});
  }
  // The product is stopped and destroyed while the root's async is still there, and before the
  // base class takes down what it set up.
  void TearDown() override {
    test::stop_and_destroy(product, &root->async);
    test::ClockedTest::TearDown();
  }
  // Built; started unless `start` is false. The poll thread is stopped so
  // that the test runs the frequency update alone.
  void make(VTree tree = VTree(), bool start = true) {
    // The parent is set on the tree before the product is built from it. The name is written after
    // the caller's settings, so a test's tree cannot change the "nj5" in the paths.
    tree.setParent(root.get());
    tree.set("name", "nj5");
    product = std::make_unique<NJ5>(tree);
    if (start) product->init();
    // The qualified call names the stop of Context itself, whatever the poll's own class declares.
    // The join then waits for the thread to end, so from here on no update can run between a
    // test's publish() and its checks.
    product->poll.Context::stop();
    product->poll.join();
  }
  // Reads the simulated register, not the node's value, so a period that was set but not stored in
  // the hardware shows up.
  std::uint32_t unitPeriod(std::uint64_t eqep) { return simulated->memory().read32(eqep + QEPModule::QUPRD); }
  std::uint8_t* shared() { return product->pruss.shared_ram.load(); }
  // Channels count from 1 here, so channel 2 lies one stride into the block. The sequence word is
  // stored last, because a change in it is what marks count and time as a new reading. The shared
  // RAM must be mapped, so call this after a make() that starts the product.
  void publish(unsigned channel, std::uint32_t sequence, std::uint32_t count, std::uint32_t time) {
    std::uint8_t* base = shared() + NJ5::kBlock + (channel - 1) * NJ5::kChannelStride;
    std::memcpy(base + NJ5::kCount, &count, 4);
    std::memcpy(base + NJ5::kTime, &time, 4);
    std::memcpy(base + NJ5::kSequence, &sequence, 4);
  }
  // The offsets of the program's stores into one eQEP, in order.
  std::vector<std::uint32_t> eqepWrites(std::uint64_t eqep) {
    std::vector<std::uint32_t> out;
    // The window is the 0x80 bytes from the module's base: for kEqep0 a store to 0x480301FF would
    // lie outside by address, while 0x483001FF is the last one taken.
    for (const auto& write : simulated->memory().writeLog())
      if (write.physical >= eqep && write.physical < eqep + 0x80)
        out.push_back(static_cast<std::uint32_t>(write.physical - eqep));
    return out;
  }
};

TEST_F(Nj5Board, WritesItsNamesOverTheConfigurationAndBuildsItsChildren) {
  // Both spellings are registered, so a configuration may use either.
  EXPECT_TRUE(NodeFactory::has("nj5"));
  EXPECT_TRUE(NodeFactory::has("NJ5"));
  make(VTree()
           .set("label", "Mine")
           .set("detail", "Other")
           .set("pruss/pru0/install/value", "other_pru0")
           .set("pruss/pru1/install/value", "other_pru1"));
  // The tree above asked for other texts and other firmware, and the product's own four values
  // win.
  EXPECT_EQ(product->getLabel(), "NJ5");
  EXPECT_EQ(product->detail.get(), "NJ5 Frequency Measurement");
  EXPECT_EQ(product->pruss.pru0.install.value.get(), "nj5_pru0");
  EXPECT_EQ(product->pruss.pru1.install.value.get(), "nj5_pru1");

  EXPECT_EQ(product->poll.getLabel(), "Poll");
  EXPECT_EQ(product->poll.rate.value.get(), 100.0);
  EXPECT_TRUE(product->poll.hidden.get());
  EXPECT_EQ(product->range.getLabel(), "Counting Time");
  // No counting time was configured, so this is the default, the 10 ms option.
  EXPECT_EQ(product->range.value.get(), "range_2");
  // The position in this list is the number in the option's name, and each time is ten times the
  // one before.
  const char* const labels[] = {"100us", "1ms", "10ms", "100ms"};
  ASSERT_EQ(product->range.options().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(product->range.options()[i]->getName(), "range_" + std::to_string(i));
    EXPECT_EQ(product->range.options()[i]->getLabel(), labels[i]);
  }
  for (std::size_t i = 0; i < 2; ++i) {
    const AnalogIO& channel = product->channel[i];
    EXPECT_EQ(channel.getName(), "channel_" + std::to_string(i + 1));
    EXPECT_EQ(channel.detail.get(), "Measurement Frequency");
    EXPECT_EQ(channel.units.get(), "MHz");
    EXPECT_TRUE(channel.readonly.get());
  }
}

TEST_F(Nj5Board, WritesTheTwoInputPadsInOrder) {
  // Cleared before the product exists, and make() then leaves out init(), so the pad stores seen
  // below come from construction.
  simulated->memory().clearWriteLog();
  make(VTree(), false);
  // Keeping the stores as a sequence, not as final values, lets the comparison catch a swapped
  // order and a repeated store as well.
  std::vector<std::pair<std::uint64_t, std::uint32_t>> pads;
  for (const auto& write : simulated->memory().writeLog())
    if (write.physical == 0x44E109A0 || write.physical == 0x44E10830) pads.emplace_back(write.physical, write.value);
  const std::vector<std::pair<std::uint64_t, std::uint32_t>> expected = {{0x44E109A0, 0x31}, {0x44E10830, 0x34}};
  EXPECT_EQ(pads, expected);
}

// The result is count times 50 over time: 2000 counts in 100000 ticks give 1 MHz. A time of zero
// gives 0, even with the largest count, in place of an infinite or undefined result.
TEST(Nj5Frequency, SinglePrecisionArithmetic) {
  struct Case {
    std::uint32_t count, time;
    float mhz;
  } cases[] = {
      {2000, 100000, 1.0f},
      {1, 1, 50.0f},
      {0, 0, 0.0f},
      {12345, 0, 0.0f},
      {0xFFFFFFFF, 0, 0.0f},
      {20000, 1000000, 1.0f},
      // The count rounds to 16777216 as a float first: not 8.3886085.
      {16777217, 100000000, 8.388608f},
  };
  // Compared for exact equality, since a tolerance would hide the rounding that the last row is
  // about.
  for (const auto& c : cases) EXPECT_EQ(NJ5::frequency(c.count, c.time), c.mhz) << c.count << " / " << c.time;
  EXPECT_NE(static_cast<double>(NJ5::frequency(16777217, 100000000)), 16777217 * 0.5 / 1e8);
}

TEST_F(Nj5Board, ANewSequenceWordPublishesTheFrequencyAndTheSameOneIsIgnored) {
  make();
  publish(1, 1, 2000, 100000);
  // Channel 2 begins at sequence 7: a changed word is enough, it need not be the next number. One
  // count in one tick gives 50 MHz.
  publish(2, 7, 1, 1);
  product->updateFrequency();
  EXPECT_EQ(product->channel[0].value.get(), 1.0);
  EXPECT_EQ(product->channel[1].value.get(), 50.0);

  // Count and time change, the sequence does not: nothing is taken.
  publish(1, 1, 4000, 100000);
  // If this reading were taken, channel 2 would drop to 0, and channel 1 would show 2.
  publish(2, 7, 0, 0);
  product->updateFrequency();
  EXPECT_EQ(product->channel[0].value.get(), 1.0);
  EXPECT_EQ(product->channel[1].value.get(), 50.0);

  publish(1, 2, 4000, 100000);
  // A new sequence with a time of zero is still taken: it publishes 0 and does not leave the old
  // 50 standing.
  publish(2, 8, 9, 0);
  product->updateFrequency();
  EXPECT_EQ(product->channel[0].value.get(), 2.0);
  EXPECT_EQ(product->channel[1].value.get(), 0.0);
}

TEST_F(Nj5Board, CountingTimesSetTheUnitPeriodOfBothEncoders) {
  make();
  EXPECT_EQ(unitPeriod(kEqep0), 1000000u);
  EXPECT_EQ(unitPeriod(kEqep2), 1000000u);
  struct Case {
    const char* option;
    // Ticks are 10 ns, so 10000 are 100 us. The product starts on "range_2", and the rows are
    // ordered so that each one changes the period.
    std::uint32_t ticks;
  } cases[] = {{"range_0", 10000}, {"range_1", 100000}, {"range_3", 10000000}, {"range_2", 1000000}};
  for (const auto& c : cases) {
    product->range.value.set(c.option);
    EXPECT_EQ(unitPeriod(kEqep0), c.ticks) << c.option;
    EXPECT_EQ(unitPeriod(kEqep2), c.ticks) << c.option;
  }
  // Moves the period in force to 10000 first, so that the 1000000 expected below cannot be just
  // the current setting handed back.
  product->range.value.set("range_0");
  // The selection corrects an unknown name to the first option; the table
  // itself gives 10 ms for it.
  EXPECT_EQ(product->unitPeriod("range_9"), 1000000u);
  EXPECT_EQ(product->unitPeriod(""), 1000000u);
  EXPECT_EQ(product->unitPeriod("range_3"), 10000000u);
}

TEST_F(Nj5Board, CounterSetUpWritesTheFieldsInOrder) {
  // Cleared before make(), since the split below counts the stores from the module's first one.
  simulated->memory().clearWriteLog();
  make();
  for (std::uint64_t eqep : {kEqep0, kEqep2}) {
    const std::vector<std::uint32_t> writes = eqepWrites(eqep);
    // The module's own twelve stores, then the set-up's: unit timer, latch
    // mode, input mode, reset mode, interrupts, capture enable (resolution,
    // prescaler and the unit period of "range_2" hold their values already:
    // no store).
    ASSERT_GE(writes.size(), 12u);
    // The size check above keeps this start within the vector. If the module's own set-up gains or
    // loses a store, the 12 has to follow.
    const std::vector<std::uint32_t> setup(writes.begin() + 12, writes.end());
    // Each field is stored on its own, so QEPCTL appears three times: for the unit timer, the
    // latch mode and the reset mode.
    const std::vector<std::uint32_t> expected = {QEPModule::QEPCTL, QEPModule::QEPCTL, QEPModule::QDECCTL,
                                                 QEPModule::QEPCTL, QEPModule::QEINT,  QEPModule::QCAPCTL};
    EXPECT_EQ(setup, expected) << std::hex << eqep;
  }
  QEPModule& qep = product->qep_2;
  EXPECT_TRUE(qep.unit_timer_enable.value.get());
  EXPECT_EQ(qep.capture_latch_mode.value.get(), 1);
  EXPECT_EQ(qep.input_mode.value.get(), 2);
  EXPECT_EQ(qep.reset_mode.value.get(), 3);
  EXPECT_EQ(qep.unit_period.value.get(), 1000000u);
  EXPECT_EQ(qep.interupt_enable.value.get(), 2048);
  EXPECT_TRUE(qep.capture_enable.value.get());
  // The 32-bit read brings the neighbouring 16 bits with it, so they are masked off. 0x0800 is the
  // 2048 checked above.
  EXPECT_EQ(simulated->memory().read32(kEqep2 + QEPModule::QEINT) & 0xFFFF, 0x0800u);
}

TEST_F(Nj5Board, BlockClearZeroesItsBytesOnly) {
  make();
  // Fills the block and four bytes past it. The extra bytes are the guard that shows where the
  // clearing ends.
  std::memset(shared() + NJ5::kBlock, 0xFF, NJ5::kBlockSize + 4);
  product->pruss.clearSharedRAM();
  for (std::uint32_t offset = NJ5::kBlock; offset < NJ5::kBlock + NJ5::kBlockSize + 4; ++offset) {
    const bool inside = offset >= NJ5::kBlock && offset < NJ5::kBlock + NJ5::kBlockSize;
    EXPECT_EQ(shared()[offset], inside ? 0 : 0xFF) << offset;
  }
}

TEST_F(Nj5Board, UnmappedSharedRamLeavesEverythingAlone) {
  make(VTree(), false);
  ASSERT_FALSE(product->pruss.isSharedRAMMapped());
  // A value put in by hand, to show whether the update published anything although there is no
  // block to read.
  product->channel[0].value.set(3.0);
  product->clearBlock();
  product->updateFrequency();
  EXPECT_EQ(product->channel[0].value.get(), 3.0);
}

TEST_F(Nj5Board, ACountingTimeSetBeforeTheEncodersAreReadyIsInForce) {
  // The value is in place before the encoders report ready, as a stored one
  // is after a restart.
  make(VTree().set("range/value", "range_1"));
  EXPECT_EQ(product->range.value.get(), "range_1");
  // 100000 ticks are 1 ms, a tenth of the default period, so the configured time did reach the
  // registers.
  EXPECT_EQ(unitPeriod(kEqep0), 100000u);
  EXPECT_EQ(unitPeriod(kEqep2), 100000u);
}

TEST_F(Nj5Board, PageShowsTheChannelsTheCountingTimeAndTheFigure) {
  make();
  HTML page;
  // The same element comes back, so calls can be chained.
  EXPECT_EQ(&product->renderContentHTML(page), &page);
  ASSERT_EQ(page.childCount(), 2u);
  const HTML& previews = page.child(0);
  EXPECT_EQ(*previews.attribute("class"), "container-inline justify-end");
  // One preview for each of the two channels and one for the counting time.
  ASSERT_EQ(previews.childCount(), 3u);
  std::string text;
  page.write(text, "\"");
  EXPECT_EQ(*page.child(1).attribute("class"), "row gaps grow-1 align-start");
  ASSERT_EQ(page.child(1).childCount(), 1u);
  const HTML& figure = page.child(1).child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(*figure.attribute("class"), "column grow-1");
  EXPECT_EQ(*figure.attribute("style"), "min-height: 22rem; width: inherit; height: 100%;");
  EXPECT_EQ(*figure.attribute("x-axis-domain-max"), "0");
  EXPECT_EQ(*figure.attribute("y-axis-format"), "0.3f");
  ASSERT_EQ(figure.childCount(), 2u);
  EXPECT_EQ(*figure.child(0).attribute("color"), "green");
  EXPECT_EQ(*figure.child(1).attribute("color"), "blue");
  EXPECT_NE(text.find("channel_1"), std::string::npos);
  EXPECT_NE(text.find("bp5-inline bp5-small compact"), std::string::npos);
}

}  // namespace
