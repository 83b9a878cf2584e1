#include "products/SW910.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "core/NodeFactory.h"
#include "formats/HTML.h"
#include "support/ClockedTest.h"
#include "support/DeviceRoot.h"
#include "support/SimulatedBoard.h"
#include "support/StubFirmware.h"
#include "support/TestRoot.h"

namespace {

struct SW910Test : test::ClockedTest {
  test::DeviceRoot device;
  test::SimulatedBoard board{sim::Profile::kAm572xMachine};
  test::TestRoot root;

  void SetUp() override {
    ClockedTest::SetUp();
    test::install_stub_firmware(device, {"sw910_watchdog", "sw910_pru0", "sw910_pru1"});
  }
  void TearDown() override {
    root.async.stop();
    root.async.join();
    ClockedTest::TearDown();
  }
  std::uint8_t* shared() { return board->memory().host(0x4B280000 + 0x10000, 0x8000); }
  std::uint32_t word(std::uint32_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(shared() + offset)).load();
  }
  std::uint16_t half(std::uint32_t offset) {
    return std::atomic_ref<std::uint16_t>(*reinterpret_cast<std::uint16_t*>(shared() + offset)).load();
  }
};

TEST_F(SW910Test, RingSetUpInTheSecondSubsystem) {
  std::unique_ptr<Node> made(NodeFactory::create("sw910", test::named(&root, "sw910")));
  auto* sw910 = dynamic_cast<SW910*>(made.get());
  ASSERT_NE(sw910, nullptr);
  std::memset(shared() + 0xE4, 0xAA, 4 + 32 * 10);
  root.init();

  EXPECT_EQ(sw910->getLabel(), "SW910");
  EXPECT_EQ(sw910->icon.get(), "data-lineage");
  EXPECT_EQ(sw910->detail.get(), "10 loop fiber optic controller.");
  EXPECT_EQ(sw910->pruss_1.pru0.install.value.get(), "sw910_watchdog");
  EXPECT_EQ(sw910->pruss_2.pru0.install.value.get(), "sw910_pru0");
  EXPECT_EQ(sw910->pruss_2.pru1.install.value.get(), "sw910_pru1");
  EXPECT_EQ(sw910->poll.getLabel(), "Poll");
  EXPECT_EQ(sw910->poll.detail.get(), "The primary service for fiber communications.");
  EXPECT_EQ(sw910->poll.rate.value.get(), 20.0);

  const std::uint8_t length[] = {0xFF, 0xFF, 0x00, 0x00};
  EXPECT_EQ(std::memcmp(shared() + 0xE4, length, 4), 0);
  std::set<std::uint32_t> addresses;
  for (unsigned i = 0; i < 10; ++i) {
    for (std::uint32_t index : {0xF0u, 0xF4u, 0x190u, 0x194u}) EXPECT_EQ(half(index + 16 * i), 0) << i;
    for (std::uint32_t column : {0xE8u, 0xECu, 0x188u, 0x18Cu}) {
      EXPECT_NE(word(column + 16 * i), 0u) << i;
      addresses.insert(word(column + 16 * i));
    }
    FiberLoop& loop = sw910->loop(i + 1);
    EXPECT_EQ(loop.getName(), "loop_" + std::to_string(i + 1));
    EXPECT_EQ(loop.getLabel(), "Fiber Loop " + std::to_string(i + 1));
    EXPECT_EQ(loop.pru_index.value.get(), static_cast<int>(i));
    EXPECT_TRUE(loop.attached());
  }
  EXPECT_EQ(addresses.size(), 40u);
  // The reserved halves stay as they were.
  EXPECT_EQ(half(0xF2), 0xAAAA);
  EXPECT_EQ(half(0x196 + 16 * 9), 0xAAAA);
}

TEST_F(SW910Test, ConfigurationWinsAndContentShowsTheTenLoops) {
  SW910 sw910(test::named(&root, "sw910")
                  .set("pruss_2/pru1/install/value", "other")
                  .set("poll/rate/value", "5")
                  .set("loop_3/label", "Beam Line"));
  root.init();
  EXPECT_EQ(sw910.pruss_2.pru1.install.value.get(), "other");
  EXPECT_EQ(sw910.pruss_2.pru0.install.value.get(), "sw910_pru0");
  EXPECT_EQ(sw910.poll.rate.value.get(), 5.0);
  EXPECT_EQ(sw910.loop(3).getLabel(), "Beam Line");

  HTML page("div");
  sw910.renderContentHTML(page);
  ASSERT_EQ(page.childCount(), 1u);
  const HTML& row = page.child(0);
  EXPECT_NE(row.attribute("class")->find("gaps align-center justify-between"), std::string::npos);
  EXPECT_NE(row.attribute("class")->find("grow-1 wrap"), std::string::npos);
  ASSERT_EQ(row.childCount(), 10u);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(row.child(i).tag(), "fieldset");
    EXPECT_EQ(*row.child(i).attribute("style"), "max-width: 16rem; width: 16rem;");
  }
  EXPECT_EQ(row.child(2).child(0).text(), "Beam Line");
}

}  // namespace
