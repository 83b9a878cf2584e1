// The VL30 and VL70 nodes bound to their simulated instruments: their
// records in their IOs, single values sent through the setters and never
// back to the instrument that reported them, the subscriptions and the
// status of healthy instruments.

#include <future>

#include "LegacyFixture.h"
#include "LegacyLog.h"
#include "core/NodeFactory.h"
#include "core/TimerIO.h"
#include "legacy/VL30.h"
#include "legacy/VL70.h"
#include "sim/legacy/LegacyInterface.h"
#include "support/ClockedTest.h"

namespace legacy_test {
namespace {

using namespace std::chrono_literals;
using test::named;
using Lines = std::vector<std::string>;
using VL30Hardware = CVN_Controls32::VL30;
using VL70Hardware = CVN_Controls32::VL70;

// The names "vl30" and "vl70" given here are the keys the tests use later: hardware() and
// instrument() take them, and they stand in front of the dot in the recorded calls.
inline const char* kInterfacesSystem = R"(<?xml version="1.0"?>
<cvn_system>
  <loop_controller name="loop" model="TEST-LOOP">
    <device name="vl30" model="VL30"/>
    <device name="vl70" model="VL70"/>
  </loop_controller>
</cvn_system>
)";

// SetUp starts the loop and its instruments, but the nodes under test do not exist until a test
// calls make(), so each test decides whether they are bound.
class InterfacesTest : public LegacyFixture {
 protected:
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    ASSERT_NE(load(kInterfacesSystem), 0);
    for (auto* loop : system->GetLoops()) ASSERT_TRUE(loop->Start());
    ASSERT_TRUE(system->StartSystem());
    // Both links must be up before a test body runs; otherwise its first call could meet an
    // instrument that is still starting.
    ASSERT_TRUE(test::wait_until([&] {
      return (hardware("vl30")->linkStatus.load() & CVNHardware::kLinkUp) != 0 &&
             (hardware("vl70")->linkStatus.load() & CVNHardware::kLinkUp) != 0;
    }));
  }
  // The two nodes go before top, which was given to them as their parent. TimerIO::clock is shared
  // by the whole process, so a clock replaced during the test has to be put back for the tests
  // that follow.
  void TearDown() override {
    vl30.reset();
    vl70.reset();
    top.reset();
    if (saved_clock_) TimerIO::clock.store(saved_clock_);
  }
  // Builds both nodes below a new top, initialises the tree once and then binds. With bind false
  // the nodes have no hardware, and a test can feed them records by hand. Call it once per test: a
  // second call would destroy top while the earlier nodes still have it as their parent.
  void make(bool bind = true) {
    top = std::make_unique<Component>(named(nullptr, "top"));
    vl30 = std::make_unique<::VL30>(named(top.get(), "vl30").set("label", "VL30"));
    vl70 = std::make_unique<::VL70>(named(top.get(), "vl70").set("label", "VL70"));
    top->init();
    if (bind) {
      vl30->setHardware(hardware("vl30"));
      vl70->setHardware(hardware("vl70"));
    }
  }
  // Filters the bench's common call log, keeping its order. The dot belongs to the prefix, so a
  // device whose name merely begins with the same letters does not match; rfind with position 0 is
  // a plain "starts with" test.
  Lines callsOf(const std::string& device) {
    Lines out;
    for (const auto& call : bench->calls())
      if (call.rfind(device + ".", 0) == 0) out.push_back(call);
    return out;
  }
  Lines subscriptions(const std::string& device) {
    Lines out;
    for (const auto& call : callsOf(device))
      if (call.rfind(device + ".Subscribe(", 0) == 0) out.push_back(call);
    return out;
  }

  // Declared ahead of its children: members are destroyed in reverse order, so the nodes would
  // still end before their parent if TearDown had not reset them.
  std::unique_ptr<Component> top;
  std::unique_ptr<::VL30> vl30;
  std::unique_ptr<::VL70> vl70;
};

TEST_F(InterfacesTest, BothModelsAreRegisteredWithTheirChildren) {
  // The factory has to accept the lower-case element name as well as the model key, and typeName()
  // gives the key in both cases.
  for (const auto& [element, key] : {std::pair{"vl30", "VL30"}, std::pair{"vl70", "VL70"}}) {
    for (const char* name : {element, key}) {
      std::unique_ptr<Node> node(NodeFactory::create(name, named("made")));
      ASSERT_NE(node, nullptr) << name;
      EXPECT_EQ(node->typeName(), key);
      EXPECT_NE(dynamic_cast<LegacyDevice*>(node.get()), nullptr);
    }
  }
  // Left unbound so that no record from the running instruments can fill an IO before the
  // isUnset() checks below.
  make(false);
  struct Expected {
    LegacyDevice* device;
    const char* path;
    bool readonly;
    const char* units;
  };
  // Channel numbers in paths count from 1. The two models are laid out differently: VL30 has the
  // number as a level of its own ("in/analog/2"), VL70 has it in the name ("in/analog_8"), and the
  // period sits among the analog inputs of VL30 but under the outputs of VL70.
  const Expected ios[] = {
      {vl30.get(), "in/analog/1", true, "V"},      {vl30.get(), "in/analog/2", true, "V"},
      {vl30.get(), "in/analog/period", false, "s"}, {vl30.get(), "in/digital/4", true, ""},
      {vl30.get(), "out/analog/2", false, "V"},    {vl30.get(), "out/digital/4", false, ""},
      {vl30.get(), "config/range/2", false, ""},   {vl30.get(), "config/ramp/2", false, ""},
      {vl30.get(), "config/fault_polarity/4", false, ""},
      {vl70.get(), "in/analog_8", true, "V"},      {vl70.get(), "in/digital_8", true, ""},
      {vl70.get(), "out/period", false, "s"},      {vl70.get(), "out/analog_8", false, "V"},
      {vl70.get(), "out/digital_1", false, ""},    {vl70.get(), "config/polarity_8", false, ""},
  };
  for (const auto& e : ios) {
    auto* io = dynamic_cast<IOBase*>(e.device->findPath(e.path));
    ASSERT_NE(io, nullptr) << e.path;
    EXPECT_EQ(io->readonly.get(), e.readonly) << e.path;
    EXPECT_EQ(io->units.get(), e.units) << e.path;
    EXPECT_TRUE(io->isUnset()) << e.path;
  }
  // The list type is spelled out because the two pointers have different classes, and a bare
  // braced list would give the compiler no common type to deduce.
  for (LegacyDevice* device : std::initializer_list<LegacyDevice*>{vl30.get(), vl70.get()}) {
    for (const char* hidden : {"config", "calibration", "board_value"}) {
      auto* node = dynamic_cast<Node*>(device->findPath(hidden));
      ASSERT_NE(node, nullptr) << hidden;
      EXPECT_TRUE(node->hidden.get()) << device->getName() << "/" << hidden;
    }
    EXPECT_FALSE(dynamic_cast<Node*>(device->findPath("in"))->hidden.get());
    // Nothing beyond what every component has.
    for (const char* empty : {"calibration", "board_value"}) {
      auto* component = dynamic_cast<Component*>(device->findPath(empty));
      ASSERT_NE(component, nullptr) << empty;
      // A component without children passes as well; what fails is a child other than its own
      // state.
      for (Node* child : component->childNodes()) EXPECT_EQ(child, static_cast<Node*>(&component->state)) << empty;
    }
  }
  EXPECT_EQ(vl30->period.getParent(), &vl30->analog);
}

TEST_F(InterfacesTest, VL30RecordsSetTheirIOsOnChange) {
  make(false);
  VL30Hardware::CVN_DataVL30 data{};
  data.digital = 0xF5;  // inputs 1 and 3; bits 4 to 7 do not count
  // These values are exact in binary, so widening them from float to double loses nothing and the
  // double comparisons below can be strict.
  data.analog[0] = 1.25f;
  data.analog[1] = -2.5f;
  ASSERT_EQ(vl30->ProcessData(&data), 1);
  // The return value 1 tells that the record was accepted. Keep the drain between a Process call
  // and the reading of its IOs.
  drain(*vl30);
  // digital[k] is bit k of the record: the low half of 0xF5 is 0101, which gives on, off, on, off
  // from input 1 upwards.
  const bool digital[] = {true, false, true, false};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(vl30->digital[k].value.get(), digital[k]) << k + 1;
  EXPECT_DOUBLE_EQ(vl30->analog[0].value.get(), 1.25);
  EXPECT_DOUBLE_EQ(vl30->analog[1].value.get(), -2.5);
  int events = 0;
  std::vector<Disconnector> watching;
  for (int k = 0; k < 4; ++k) watching.push_back(vl30->digital[k].get(EVENT_VALUE_CHANGED).connect([&] { ++events; }));
  for (int k = 0; k < 2; ++k) watching.push_back(vl30->analog[k].get(EVENT_VALUE_CHANGED).connect([&] { ++events; }));
  ASSERT_EQ(vl30->ProcessData(&data), 1);
  drain(*vl30);
  EXPECT_EQ(events, 0) << "an identical record changes nothing";
  // The handlers refer to the local counter, so they must be gone before it is, and before later
  // records change the IOs again.
  for (auto& disconnect : watching) disconnect();

  VL30Hardware::CVN_ConfigurationVL30 configuration{};
  configuration.range[0] = 3;
  // 200 lies above 127, so a range taken as a signed byte would come out as -56 and fail the check
  // below.
  configuration.range[1] = 200;
  // 0x09 is 1001 in binary: bits 0 and 3, hence polarities 1 and 4.
  configuration.polarity = 0x09;
  configuration.ramp[0] = 0.5f;
  configuration.ramp[1] = 2.0f;
  ASSERT_EQ(vl30->ProcessConfiguration(&configuration), 1);
  drain(*vl30);
  EXPECT_EQ(vl30->ranges[1].value.get(), 200);
  EXPECT_DOUBLE_EQ(vl30->ramps[0].value.get(), 0.5);
  EXPECT_TRUE(vl30->pols[0].value.get());
  EXPECT_FALSE(vl30->pols[1].value.get());
  EXPECT_TRUE(vl30->pols[3].value.get());

  // Calibration and board value are only kept; null records are refused.
  VL30Hardware::CVN_CalibrationVL30 calibration{};
  // One byte far into each record is marked, so a copy that stops early would be noticed.
  calibration.bytes[79] = 7;
  VL30Hardware::CVN_ValueVL30 value{};
  value.bytes[23] = 9;
  ASSERT_EQ(vl30->ProcessCalibration(&calibration), 1);
  ASSERT_EQ(vl30->ProcessBoardValue(&value), 1);
  EXPECT_EQ(vl30->ProcessData(nullptr), 0);
  EXPECT_EQ(vl30->ProcessConfiguration(nullptr), 0);
  EXPECT_EQ(vl30->ProcessCalibration(nullptr), 0);
  EXPECT_EQ(vl30->ProcessBoardValue(nullptr), 0);
  EXPECT_EQ(vl30->ProcessBoardOutput(nullptr), 0);
  drain(*vl30);
  EXPECT_EQ(vl30->calibration.data.bytes[79], 7);
  EXPECT_EQ(vl30->board_value.data.bytes[23], 9);
  // No valid output record was given in this test, so an output that is still unset shows that the
  // null one wrote nothing.
  EXPECT_TRUE(vl30->dac[0].value.isUnset());
}

TEST_F(InterfacesTest, VL30SendsSingleValuesAndNotWhatTheInstrumentReported) {
  make();
  // An output record: the IOs change, nothing goes back.
  VL30Hardware::CVN_OutputVL30 output{};
  output.digital = 0x02;
  output.analog[0] = 0.5f;
  output.analog[1] = 0.75f;
  output.period = 0.1f;
  // Cleared after make(), so that calls made while binding cannot be taken for an echo of the
  // record.
  bench->clearCalls();
  ASSERT_EQ(vl30->ProcessBoardOutput(&output), 1);
  drain(*vl30);
  EXPECT_TRUE(vl30->digOut[1].value.get());
  // 0.1 has no exact binary form: the float widened to double differs from the double 0.1, so the
  // comparison is made in float.
  EXPECT_FLOAT_EQ(static_cast<float>(vl30->period.value.get()), 0.1f);
  EXPECT_TRUE(callsOf("vl30").empty()) << ::testing::PrintToString(callsOf("vl30"));

  // Indices and channels in the calls count from 0, so output 2 is sent as 1. A range goes out as
  // its low byte: 300 - 256 = 44. The period is the one case that makes several calls, and their
  // order is part of the check. Each value differs from what the record above left in its IO, so
  // each write is a real change.
  const struct {
    const char* what;
    std::function<void()> write;
    Lines calls;
  } cases[] = {
      {"analog output 2", [&] { vl30->dac[1].value.set(1.5); }, {"vl30.SetAnalog(1, 1.5, 1, callback)"}},
      {"digital output 3", [&] { vl30->digOut[2].value.set(true); }, {"vl30.SetDigital(2, 1, 1, callback)"}},
      {"range 1", [&] { vl30->ranges[0].value.set(300); }, {"vl30.SetRange(0, 44, 1, callback)"}},
      {"ramp 2", [&] { vl30->ramps[1].value.set(0.25); }, {"vl30.ConfigureRamp(1, 0.25, 1, callback)"}},
      {"polarity 4", [&] { vl30->pols[3].value.set(true); }, {"vl30.SetInputPolarity(3, 1, 1, callback)"}},
      {"the period",
       [&] { vl30->period.value.set(0.5); },
       {"vl30.SetPresetAveragingPeriod(0.5)", "vl30.SetPeriod(0.5, 1, callback)", "vl30.SetDigital(0, 0, 1, null)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench->clearCalls();
    c.write();
    // Nothing is drained or awaited here: the setter has to make its calls before set() returns.
    EXPECT_EQ(callsOf("vl30"), c.calls);
  }
  // The instrument took them.
  ASSERT_TRUE(test::wait_until([&] {
    auto record = instrument("vl30")->record(VL30Hardware::kBoardOutputUpdate);
    if (!record || record->bytes.size() < sizeof(VL30Hardware::CVN_OutputVL30)) return false;
    VL30Hardware::CVN_OutputVL30 sent;
    std::memcpy(&sent, record->bytes.data(), sizeof sent);
    return sent.analog[1] == 1.5f && sent.period == 0.5f && (sent.digital & 0x04) != 0;
  }));

  // Unbound: nothing is sent, the value stays.
  vl30->setHardware(nullptr);
  bench->clearCalls();
  // The output record left 0.5 in this IO, so the 2.0 read back can only come from this write.
  vl30->dac[0].value.set(2.0);
  vl30->period.value.set(0.2);
  EXPECT_TRUE(callsOf("vl30").empty());
  EXPECT_DOUBLE_EQ(vl30->dac[0].value.get(), 2.0);
}

TEST_F(InterfacesTest, VL70RecordsAndSingleValues) {
  make();
  // Before any record a write is sent at once: a single value needs no
  // record around it, and nothing is reported as held back.
  {
    LegacyLog log;
    bench->clearCalls();
    vl70->dac[0].value.set(0.5);
    vl70->digOut[7].value.set(true);
    EXPECT_EQ(callsOf("vl70"), (Lines{"vl70.SetAnalog(0, 0.5, 1, callback)", "vl70.SetDigital(7, 1, 1, callback)"}));
    EXPECT_EQ(log.countStarting("Error: "), 0) << ::testing::PrintToString(log.lines());
  }
  VL70Hardware::CVN_DataVL70 data{};
  // 0x81 sets bits 0 and 7, so inputs 1 and 8 are on.
  data.digital = 0x81;
  // The values run from 0 to 3.5 in steps of 0.5: exact in float, and different for each channel,
  // so that swapped channels would show.
  for (int k = 0; k < 8; ++k) data.analog[k] = 0.5f * static_cast<float>(k);
  ASSERT_EQ(vl70->ProcessData(&data), 1);
  drain(*vl70);
  for (int k = 0; k < 8; ++k) {
    EXPECT_EQ(vl70->digital_[k].value.get(), k == 0 || k == 7) << k + 1;
    EXPECT_DOUBLE_EQ(vl70->analog_[k].value.get(), 0.5 * k);
  }
  // The same record: the analog inputs are stamped and announced again, the
  // digital ones not.
  int analog_events = 0;
  int digital_events = 0;
  std::vector<Disconnector> watching;
  std::vector<std::uint64_t> stamps;
  for (int k = 0; k < 8; ++k) {
    stamps.push_back(vl70->analog_[k].value.timestamp());
    watching.push_back(vl70->analog_[k].get(EVENT_VALUE_CHANGED).connect([&] { ++analog_events; }));
    watching.push_back(vl70->digital_[k].get(EVENT_VALUE_CHANGED).connect([&] { ++digital_events; }));
  }
  // The timestamps are compared with "greater than"; without a pause both records could carry the
  // same time.
  std::this_thread::sleep_for(2ms);
  ASSERT_EQ(vl70->ProcessData(&data), 1);
  drain(*vl70);
  // One event for each analog input, including input 1, whose value is 0 both times.
  EXPECT_EQ(analog_events, 8);
  EXPECT_EQ(digital_events, 0);
  for (int k = 0; k < 8; ++k) EXPECT_GT(vl70->analog_[k].value.timestamp(), stamps[k]);
  for (auto& disconnect : watching) disconnect();

  // An output record is not sent back.
  VL70Hardware::CVN_OutputVL70 output{};
  // The rest of the record is zero, while analog output 1 was written as 0.5 and digital output 8
  // as on. The record therefore contradicts earlier writes, and a setter that echoed it would
  // leave a call in the log.
  output.analog[2] = 3.25f;
  output.period = 0.05f;
  bench->clearCalls();
  ASSERT_EQ(vl70->ProcessBoardOutput(&output), 1);
  drain(*vl70);
  EXPECT_DOUBLE_EQ(vl70->dac[2].value.get(), 3.25);
  EXPECT_TRUE(callsOf("vl70").empty()) << ::testing::PrintToString(callsOf("vl70"));

  VL70Hardware::CVN_ConfigurationVL70 configuration{};
  configuration.polarity = 0x10;
  ASSERT_EQ(vl70->ProcessConfiguration(&configuration), 1);
  drain(*vl70);
  EXPECT_TRUE(vl70->pols[4].value.get());
  EXPECT_FALSE(vl70->pols[3].value.get());

  // The order of the polarity cases matters: 0x10 in the configuration above is bit 4, so polarity
  // 5 starts on and the first write switches it off, the second on again. Unlike VL30, this model
  // sends no digital output after the period.
  const struct {
    const char* what;
    std::function<void()> write;
    Lines calls;
  } cases[] = {
      {"analog output 8", [&] { vl70->dac[7].value.set(-1.5); }, {"vl70.SetAnalog(7, -1.5, 1, callback)"}},
      {"digital output 2", [&] { vl70->digOut[1].value.set(true); }, {"vl70.SetDigital(1, 1, 1, callback)"}},
      {"polarity 5 off", [&] { vl70->pols[4].value.set(false); }, {"vl70.SetInputPolarity(4, 0, 1, callback)"}},
      {"polarity 5 on", [&] { vl70->pols[4].value.set(true); }, {"vl70.SetInputPolarity(4, 1, 1, callback)"}},
      {"the period",
       [&] { vl70->period.value.set(0.25); },
       {"vl70.SetPresetAveragingPeriod(0.25)", "vl70.SetPeriod(0.25, 1, callback)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bench->clearCalls();
    c.write();
    EXPECT_EQ(callsOf("vl70"), c.calls);
  }

  // Calibration and board value: 1, nothing done, also for null.
  const std::uint8_t bytes[128] = {};
  // Here 1 does not mean that a record was kept, since null gets it too; hasRecord() stays false.
  // The other three Process methods answer null with 0.
  EXPECT_EQ(vl70->ProcessCalibration(nullptr), 1);
  EXPECT_EQ(vl70->ProcessBoardValue(nullptr), 1);
  EXPECT_EQ(vl70->ProcessCalibration(reinterpret_cast<const VL70Hardware::CVN_CalibrationVL70*>(bytes)), 1);
  EXPECT_EQ(vl70->ProcessBoardValue(reinterpret_cast<const VL70Hardware::CVN_ValueVL70*>(bytes)), 1);
  drain(*vl70);
  EXPECT_FALSE(vl70->calibration.hasRecord());
  EXPECT_FALSE(vl70->board_value.hasRecord());
  EXPECT_EQ(vl70->ProcessData(nullptr), 0);
  EXPECT_EQ(vl70->ProcessConfiguration(nullptr), 0);
  EXPECT_EQ(vl70->ProcessBoardOutput(nullptr), 0);
}

TEST_F(InterfacesTest, SubscriptionsFollowTheCommonOne) {
  make();
  bench->clearCalls();
  ASSERT_TRUE(vl30->openConnection());
  ASSERT_TRUE(vl70->openConnection());
  // The order is checked too. Both models begin with 121 and then subscribe to their own five
  // numbers in the same sequence, those of VL70 being 129 higher (31 and 160, 29 and 158). Only
  // the second subscription has 100 as its last argument.
  EXPECT_EQ(subscriptions("vl30"), (Lines{"vl30.Subscribe(vl30, 121, -1)", "vl30.Subscribe(vl30, 31, 100)",
                                          "vl30.Subscribe(vl30, 29, -1)", "vl30.Subscribe(vl30, 28, -1)",
                                          "vl30.Subscribe(vl30, 30, -1)", "vl30.Subscribe(vl30, 27, -1)"}));
  EXPECT_EQ(subscriptions("vl70"), (Lines{"vl70.Subscribe(vl70, 121, -1)", "vl70.Subscribe(vl70, 160, 100)",
                                          "vl70.Subscribe(vl70, 158, -1)", "vl70.Subscribe(vl70, 157, -1)",
                                          "vl70.Subscribe(vl70, 159, -1)", "vl70.Subscribe(vl70, 156, -1)"}));
}

TEST_F(InterfacesTest, HealthySimulatedInterfacesShowReadyAndLoopTheirOutputsBack) {
  // The pairs read input first, then output, counted from 1: analog output 1 feeds analog input 2,
  // and digital output 1 feeds digital input 4. The loopback check at the end relies on this
  // wiring; the VL70 gets none.
  sim::LegacyInterface::simulate(*instrument("vl30"), sim::LegacyInterface::kVL30, {{2, 1}}, {{4, 1}});
  sim::LegacyInterface::simulate(*instrument("vl70"), sim::LegacyInterface::kVL70);
  // Source names count channels from 1 as well: "in1" arrives in analog[0], "din3" in digital_[2]
  // and "in6" in analog_[5].
  machine->analog().setSource("vl30/in1", std::make_shared<sim::ConstantSource>(3.5));
  machine->analog().setSource("vl70/din3", std::make_shared<sim::ConstantSource>(1));
  machine->analog().setSource("vl70/in6", std::make_shared<sim::ConstantSource>(-4));
  useManualClock();
  make();
  vl30->rate_10.value.set(true);
  vl70->rate_10.value.set(true);
  ASSERT_TRUE(vl30->openConnection());
  ASSERT_TRUE(vl70->openConnection());
  ASSERT_TRUE(test::wait_until([&] {
    return vl30->state.value.get() == "ready" && vl70->state.value.get() == "ready";
  }));
  // Ten seconds and more of evaluations: the two stay ready and are never
  // reconnected.
  expectStayReady(*top, {vl30.get(), vl70.get()}, 20, 0.7);
  // The log has not been cleared in this test, so the counts reach back to the opening of the
  // connections: two announcements for two instruments, and no disconnect.
  EXPECT_EQ(countCalls("vl30.PrepareDisconnect()") + countCalls("vl70.PrepareDisconnect()"), 0u);
  EXPECT_EQ(countCalls("vl30.Announce()") + countCalls("vl70.Announce()"), 2u);

  // Nothing has written dac[0] yet, so once it is set a first output record must have arrived.
  // Writing earlier would let that record, with the old output, come in after the write.
  ASSERT_TRUE(test::wait_until([&] { return vl30->analog[0].value.get() == 3.5 && !vl30->dac[0].value.isUnset(); }));
  ASSERT_TRUE(test::wait_until([&] { return vl70->digital_[2].value.get() && vl70->analog_[5].value.get() == -4.0; }));

  // An output written once reaches the instrument, comes back in its
  // output record without a second call, and loops back to input 2.
  bench->clearCalls();
  vl30->dac[0].value.set(1.75);
  vl30->digOut[0].value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return vl30->analog[1].value.get() == 1.75 && vl30->digital[3].value.get(); }));
  // The absence of a call cannot be waited for, so the test leaves time for a late echo to appear
  // before it compares the log.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(callsOf("vl30"), (Lines{"vl30.SetAnalog(0, 1.75, 1, callback)", "vl30.SetDigital(0, 1, 1, callback)"}));
  // A polarity inverts its input.
  vl70->pols[2].value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return !vl70->digital_[2].value.get(); }));
}

}  // namespace
}  // namespace legacy_test
