// The simulated universal test fixture: its value files in the device root,
// the routing of a world source to one input of two planes, and the values
// it refuses.
#include "sim/UniversalTestFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sim/AnalogWorld.h"
#include "sim/ProfileSource.h"
#include "std/filesystem.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

// A fixture wired in reverse between two planes of 128 inputs. The member order matters: the
// device root exists before the fixture writes its value files there, and the fixture is destroyed
// first, while the world whose sources it replaces is still alive.
struct FixtureWorld {
  test::DeviceRoot device;
  sim::AnalogWorld world;
  std::unique_ptr<sim::UniversalTestFixture> fixture;

  FixtureWorld() {
    // The current to be routed. zek6/x gets a current of its own, so that a sum can be told from a
    // replacement; zek6/y gets no source and reads 0.
    world.setSource("keithley", std::make_shared<sim::ConstantSource>(5e-9));
    world.setSource("zek6/x", std::make_shared<sim::ConstantSource>(1e-9));
    sim::UniversalTestFixture::Options options;
    options.host = "ut";
    // Channel c + 1 reaches input 255 - c.
    options.wiring.resize(256);
    for (int c = 0; c < 256; ++c) options.wiring[c] = 255 - c;
    fixture = std::make_unique<sim::UniversalTestFixture>(world, options);
  }
  // Writes a value file as a client of the fixture would. Nothing changes in the routing until the
  // fixture looks at the files.
  void put(const std::string& name, const std::string& json) {
    filesystem::write_file(device.path("/net/ut/io/universal_test/" + name + "/value.json"), json);
  }
  std::vector<double> plane(const char* name) {
    // Starts at -1, a value no source here gives, so an input that sample_plane() did not fill
    // shows up.
    std::vector<double> inputs(128, -1.0);
    sim::sample_plane(world, name, 0, inputs.data(), 128);
    return inputs;
  }
};

TEST(UniversalTestFixture, RoutesTheSourceToTheWiredInputWhileEnabledOnExternal) {
  FixtureWorld f;
  EXPECT_EQ(f.device.read("/net/ut/io/universal_test/zek6_enable/value.json"), "false");
  EXPECT_EQ(f.device.read("/net/ut/io/universal_test/source/value.json"), "\"none\"");
  EXPECT_EQ(f.device.read("/net/ut/io/universal_test/zek6_channel/value.json"), "1");

  f.put("zek6_channel", "200");
  f.put("zek6_enable", "true");
  // The background thread is not started in this test; each poll() is one pass over the files,
  // which keeps the steps in order.
  f.fixture->poll();
  EXPECT_EQ(f.fixture->routedInput(), -1) << "the source is not external";
  f.put("source", "\"external\"");
  f.fixture->poll();
  ASSERT_EQ(f.fixture->routedInput(), 56);  // channel 200 reaches input 255 - 199
  const std::vector<double> x = f.plane("zek6/x");
  const std::vector<double> y = f.plane("zek6/y");
  // The routed current adds to the plane's own: 1 nA + 5 nA = 6 nA.
  EXPECT_DOUBLE_EQ(x[56], 6e-9) << "the plane's own current and the routed one";
  EXPECT_DOUBLE_EQ(x[55], 1e-9);
  EXPECT_DOUBLE_EQ(std::accumulate(y.begin(), y.end(), 0.0), 0.0);

  f.put("zek6_channel", "2");  // input 254: plane Y, input 126 of it
  f.fixture->poll();
  // Wired inputs count through both planes, 0 ... 127 on X and 128 ... 255 on Y, so 254 is input
  // 254 - 128 = 126 of Y. Input 56 of X must fall back to its own 1 nA.
  EXPECT_DOUBLE_EQ(f.plane("zek6/y")[126], 5e-9);
  EXPECT_DOUBLE_EQ(f.plane("zek6/x")[56], 1e-9);

  // Refused values leave the fixture's IOs as they were.
  for (const char* bad : {"0", "257", "2.5", "\"3\"", "{"}) {
    f.put("zek6_channel", bad);
    f.fixture->poll();
    EXPECT_EQ(f.fixture->channel(), 2u) << bad;
  }
  f.put("zek6_enable", "1");
  f.fixture->poll();
  // The number 1 is not the JSON value true, so it is refused; the switch was already on and stays
  // on.
  EXPECT_TRUE(f.fixture->enabled());

  // Overrides the wire of channel 2 alone and takes effect without a poll; -1 puts the wiring's
  // own 254 back.
  f.fixture->misroute(2, 7);
  EXPECT_EQ(f.fixture->routedInput(), 7);
  f.fixture->misroute(2, -1);
  EXPECT_EQ(f.fixture->routedInput(), 254);
  f.put("zek6_enable", "false");
  f.fixture->poll();
  EXPECT_EQ(f.fixture->routedInput(), -1);

  // Gone, the planes get their own sources back.
  f.fixture.reset();
  EXPECT_DOUBLE_EQ(f.plane("zek6/x")[0], 1e-9);
}

// A write reaches the routing before a conversion made later than a poll
// period after it, however late the fixture's own thread is: a period of
// seconds stands for a thread that a loaded machine leaves waiting (the
// calibration reads a channel half a second after it selected it).
TEST(UniversalTestFixture, AConversionAfterAWriteFindsTheNewRoutingWhenTheThreadIsLate) {
  FixtureWorld f;
  f.put("zek6_enable", "true");
  f.put("source", "\"external\"");
  f.put("zek6_channel", "200");
  f.fixture->start(5000);
  // The first pass has to be seen before the channel changes. Otherwise the thread could find
  // channel 2 on that pass, and the test would not show that a conversion picks up a later write.
  ASSERT_TRUE(test::wait_until([&] { return f.fixture->routedInput() == 56; }));
  f.put("zek6_channel", "2");
  std::this_thread::sleep_for(std::chrono::milliseconds(20 * sim::UniversalTestFixture::kCheckMs));
  // The thread's next regular pass is up to 5 s away, so the conversion itself has to bring in the
  // new channel.
  EXPECT_DOUBLE_EQ(f.plane("zek6/y")[126], 5e-9) << "the routed current on the input of channel 2";
  EXPECT_DOUBLE_EQ(f.plane("zek6/x")[56], 1e-9) << "none left on the input of channel 200";
  EXPECT_EQ(f.fixture->routedInput(), 254);
  // Stopped at once, not at the end of the period.
  const auto before = std::chrono::steady_clock::now();
  f.fixture->stop();
  // Less than the 5 s period, so a stop() that waited for the thread's next pass would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(4));
}

TEST(UniversalTestFixture, FaultSwitchesAndTheMachineSection) {
  FixtureWorld f;
  f.fixture->setUnwritable("source", true);
  // A directory in the place of the value file makes every write to that name fail. Switching the
  // fault off brings back a file with the starting value.
  EXPECT_TRUE(filesystem::is_directory(f.device.path("/net/ut/io/universal_test/source/value.json")));
  f.fixture->setUnwritable("source", false);
  EXPECT_EQ(f.device.read("/net/ut/io/universal_test/source/value.json"), "\"none\"");
  f.fixture->setAbsent(true);
  // The whole directory goes, not just the values; on return the channel file again holds its
  // default 1.
  EXPECT_FALSE(filesystem::exists(f.device.path("/net/ut/io/universal_test")));
  f.fixture->setAbsent(false);
  EXPECT_EQ(f.device.read("/net/ut/io/universal_test/zek6_channel/value.json"), "1");

  sim::AnalogWorld world;
  EXPECT_EQ(sim::UniversalTestFixture::fromDocument(R"({"universal test": {"wiring": [1, 2]}})", world), nullptr)
      << "a wiring of another length";
  // Besides its empty wiring, this host would lead out of the fixture's place under /net.
  EXPECT_EQ(sim::UniversalTestFixture::fromDocument(R"({"universal test": {"host": "../x", "wiring": []}})", world),
            nullptr);
  // Builds 0,1, ... ,255 as JSON text: each channel on the input of the same index, the 256
  // entries that two planes need.
  std::string wiring;
  for (int c = 0; c < 256; ++c) wiring += (c ? "," : "") + std::to_string(c);
  auto made = sim::UniversalTestFixture::fromDocument(
      R"({"universal test": {"host": "fixture-2", "source": "meter", "wiring": [)" + wiring + "]}}", world);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->options().source, "meter");
  // The machine section names its own host, so its files appear under fixture-2, in the device
  // root that f still holds.
  EXPECT_TRUE(filesystem::exists(f.device.path("/net/fixture-2/io/universal_test/zek6_enable/value.json")));
}

// The EV370's fixture: one plane of 128 inputs, channels 1 ... 128.
TEST(UniversalTestFixture, OnePlaneOfTheEv370) {
  test::DeviceRoot device;
  sim::AnalogWorld world;
  world.setSource("keithley", std::make_shared<sim::ConstantSource>(5e-9));
  world.setSource("ev370/inputs", std::make_shared<sim::ConstantSource>(1e-9));
  sim::UniversalTestFixture::Options options;
  options.host = "ut";
  options.planes = {"ev370/inputs"};
  options.wiring.resize(256);
  // The wiring needs exactly 128 entries for each plane; the constructor throws rather than
  // cutting the list.
  EXPECT_THROW(sim::UniversalTestFixture(world, options), std::invalid_argument) << "256 wires for 128 inputs";
  options.wiring.resize(128);
  for (int c = 0; c < 128; ++c) options.wiring[c] = 127 - c;
  // The length is right now, but a single plane ends at input 127. The correct value is put back
  // below, so that the next throw is due to the planes alone.
  options.wiring[0] = 128;
  EXPECT_THROW(sim::UniversalTestFixture(world, options), std::invalid_argument) << "an input beyond the plane";
  options.wiring[0] = 127;
  options.planes = {"a", "b", "c"};
  EXPECT_THROW(sim::UniversalTestFixture(world, options), std::invalid_argument);
  options.planes = {"ev370/inputs"};
  sim::UniversalTestFixture fixture(world, options);
  EXPECT_EQ(fixture.channels(), 128u);
  auto put = [&](const std::string& name, const std::string& json) {
    filesystem::write_file(device.path("/net/ut/io/universal_test/" + name + "/value.json"), json);
  };
  put("zek6_enable", "true");
  put("source", "\"external\"");
  put("zek6_channel", "128");
  fixture.poll();
  // Channel 128 is the last entry of the reversed wiring: 127 - 127 = 0.
  EXPECT_EQ(fixture.routedInput(), 0);
  std::vector<double> inputs(128, -1.0);
  sim::sample_plane(world, "ev370/inputs", 0, inputs.data(), 128);
  EXPECT_DOUBLE_EQ(inputs[0], 6e-9);
  EXPECT_DOUBLE_EQ(inputs[1], 1e-9);
  put("zek6_channel", "129");
  fixture.poll();
  // The upper limit follows the number of planes: 129 would be taken with two planes and is
  // refused with one.
  EXPECT_EQ(fixture.channel(), 128u) << "no channel 129 on one plane";

  std::string wiring;
  for (int c = 0; c < 128; ++c) wiring += (c ? "," : "") + std::to_string(c);
  // A world of its own, because the first fixture is still alive and still stands in front of the
  // sources of world.
  sim::AnalogWorld other;
  auto made = sim::UniversalTestFixture::fromDocument(
      R"({"universal test": {"host": "fixture-3", "planes": ["ev370/inputs"], "wiring": [)" + wiring + "]}}", other);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->channels(), 128u);
  EXPECT_EQ(sim::UniversalTestFixture::fromDocument(
                R"({"universal test": {"host": "fixture-4", "wiring": [)" + wiring + "]}}", other),
            nullptr)
      << "two planes by default: 256 wires";
}

}  // namespace
