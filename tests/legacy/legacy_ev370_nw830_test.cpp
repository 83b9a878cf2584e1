// The EV370 and NW830 nodes bound to their simulated instruments: their
// records in their IOs by the rules of each IO, the EV370's data rate, the
// NW830's output written back behind its permit, the subscriptions and the
// status of healthy instruments.

#include <future>

#include "LegacyFixture.h"
#include "LegacyLog.h"
#include "core/NodeFactory.h"
#include "core/TimerIO.h"
#include "legacy/EV370.h"
#include "legacy/NW830.h"
#include "sim/legacy/LegacyEV370.h"
#include "sim/legacy/LegacyNW830.h"
#include "support/ClockedTest.h"

namespace legacy_test {
namespace {

using namespace std::chrono_literals;
using test::named;
using Lines = std::vector<std::string>;
using CVN_Controls32::EV370Data;
using CVN_Controls32::EV370VariableConfiguration;
using CVN_Controls32::NW830Data;
using CVN_Controls32::NW830Output;

// Two devices on one loop. Their names are the keys for hardware() and instrument() and the
// prefixes that keep their calls apart in the one log they share.
inline const char* kEV370NW830System = R"(<?xml version="1.0"?>
<cvn_system>
  <loop_controller name="loop" model="TEST-LOOP">
    <device name="ev370" model="EV370"/>
    <device name="nw830" model="NW830"/>
  </loop_controller>
</cvn_system>
)";

// Time for the data rate that moves only when a test adds to it. The node's clock is stored as a
// plain function pointer, which cannot carry a capture, so the reading lives at namespace scope
// and not in the fixture.
std::atomic<std::uint64_t> ev370_clock_ns{1'000'000'000};
std::uint64_t ev370_test_clock() { return ev370_clock_ns.load(); }

// Holds an EV370 and an NW830 side by side under one parent. A test builds them with make(),
// passes records in through the Process methods or lets the simulated instruments send them, and
// then reads the IOs, the shared call log and the last output that the NW830's instrument
// received.
class EV370NW830Test : public LegacyFixture {
 protected:
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    ASSERT_NE(load(kEV370NW830System), 0);
    for (auto* loop : system->GetLoops()) ASSERT_TRUE(loop->Start());
    ASSERT_TRUE(system->StartSystem());
    // Both links must be up, and they come up independently of each other, so one condition polls
    // the two together.
    ASSERT_TRUE(test::wait_until([&] {
      return (hardware("ev370")->linkStatus.load() & CVNHardware::kLinkUp) != 0 &&
             (hardware("nw830")->linkStatus.load() & CVNHardware::kLinkUp) != 0;
    }));
  }
  // The nodes go before their parent. The clocks are shared by the whole program and not owned by
  // a node, so they are put back here; otherwise a later test would run on the time of this one.
  void TearDown() override {
    ev370.reset();
    nw830.reset();
    top.reset();
    ::EV370::data_clock.store(&xtime::now_ns);
    if (saved_clock_) TimerIO::clock.store(saved_clock_);
  }
  // Both nodes are initialised through top before either is bound. With bind false their writes
  // reach no instrument, and the test alone decides which records they see.
  void make(bool bind = true) {
    top = std::make_unique<Component>(named(nullptr, "top"));
    ev370 = std::make_unique<::EV370>(named(top.get(), "ev370").set("label", "EV370"));
    nw830 = std::make_unique<::NW830>(named(top.get(), "nw830").set("label", "NW830"));
    top->init();
    if (bind) {
      ev370->setHardware(hardware("ev370"));
      nw830->setHardware(hardware("nw830"));
    }
  }
  // Picks one device's subscriptions out of the common log and keeps their order. The device name
  // is part of the prefix, so the other node's calls are left out.
  Lines subscriptions(const std::string& device) {
    Lines out;
    for (const auto& call : bench->calls())
      if (call.rfind(device + ".Subscribe(", 0) == 0) out.push_back(call);
    return out;
  }
  // The newest output that reached the instrument, or all zeros if there was none. A biasEnable of
  // 0 therefore proves little alone; the tests also check the calls or another field.
  NW830Output sentOutput() {
    NW830Output out{};
    auto record = instrument("nw830")->record(CVN_Controls32::NW830::kOutputUpdate);
    if (record) std::memcpy(&out, record->bytes.data(), std::min(record->bytes.size(), sizeof out));
    return out;
  }
  // Waits for the node's queue, so the IOs show the record when this returns. The write-back that
  // a changed record causes ends later, with its initiate; use waitInitiates() for that.
  void deliver(const NW830Output& output) {
    ASSERT_EQ(nw830->ProcessOutput(&output), 1);
    drain(*nw830);
  }
  // The library's completions (the initiates) have run.
  void waitInitiates(std::size_t count) {
    // Counts from the last clearCalls() and wants exactly this number. On a timeout the message
    // gives the number that was found.
    ASSERT_TRUE(test::wait_until([&] { return countCalls("nw830.Initiate(1, callback)") == count; }))
        << countCalls("nw830.Initiate(1, callback)");
  }

  std::unique_ptr<Component> top;
  std::unique_ptr<::EV370> ev370;
  std::unique_ptr<::NW830> nw830;

 private:
};

TEST_F(EV370NW830Test, BothModelsAreRegisteredWithTheirChildren) {
  // Each pair is the XML element name and the model name. The factory accepts both, and typeName()
  // gives the model name whichever was used.
  for (const auto& [element, key] : {std::pair{"ev370", "EV370"}, std::pair{"nw830", "NW830"}}) {
    for (const char* name : {element, key}) {
      std::unique_ptr<Node> node(NodeFactory::create(name, named("made")));
      ASSERT_NE(node, nullptr) << name;
      EXPECT_EQ(node->typeName(), key);
      EXPECT_NE(dynamic_cast<LegacyDevice*>(node.get()), nullptr);
    }
  }
  make(false);
  struct Expected {
    LegacyDevice* device;
    const char* path;
    bool readonly;
    const char* units;
    const char* store;
  };
  // The rows name their device because two nodes are checked in one table. The three bias voltages
  // are kept in the "session" store while bias_enabled is not, so the settings come back after a
  // restart without a stored command to switch the bias on.
  const Expected ios[] = {
      {ev370.get(), "perf/data_rate", true, "Hz", ""},
      {ev370.get(), "in/channels/1", true, "A", ""},
      {ev370.get(), "in/channels/128", true, "A", ""},
      {ev370.get(), "in/hcc/data", true, "C", ""},
      {ev370.get(), "in/hcc/dose_remaining", true, "C", ""},
      {ev370.get(), "in/analog_in/2", true, "V", ""},
      {ev370.get(), "in/digital_in/4", true, "", ""},
      {ev370.get(), "config/integration_time", false, "s", ""},
      {ev370.get(), "config/buffered_acquisition", false, "", ""},
      {nw830.get(), "in/elapsed_time", true, "s", ""},
      {nw830.get(), "in/channel_4", true, "A", ""},
      {nw830.get(), "in/current_1", true, "A", ""},
      {nw830.get(), "in/analog_in_2", true, "V", ""},
      {nw830.get(), "in/analog_out_4", true, "V", ""},
      {nw830.get(), "in/bias_readback", true, "V", ""},
      {nw830.get(), "out/bias_enabled", false, "", ""},
      {nw830.get(), "out/bias_voltage", false, "V", "session"},
      {nw830.get(), "out/bias_high_limit", false, "V", "session"},
      {nw830.get(), "out/bias_low_limit", false, "V", "session"},
  };
  for (const auto& e : ios) {
    auto* io = dynamic_cast<IOBase*>(e.device->findPath(e.path));
    ASSERT_NE(io, nullptr) << e.path;
    EXPECT_EQ(io->readonly.get(), e.readonly) << e.path;
    EXPECT_EQ(io->units.get(), e.units) << e.path;
    EXPECT_EQ(io->store.isUnset() ? std::string() : io->store.get(), e.store) << e.path;
  }
  EXPECT_EQ(ev370->hcc.label.get(), "HCC");
  EXPECT_TRUE(ev370->subscriptionList().empty());
  EXPECT_EQ(nw830->out.label.get(), "Output");
  EXPECT_EQ(nw830->out.detail.get(), "Adjust device output settings.");
  EXPECT_EQ(nw830->bias_permit.label.get(), "NW830 Bias Enable");
  // The interlock sits under the permit, which is why its state decides below whether the permit
  // is granted.
  EXPECT_EQ(nw830->bias_interlock.getParent(), &nw830->bias_permit);
  EXPECT_EQ(nw830->bias_interlock.detail.get(), "Conditions required for enabling the bias voltage.");
  EXPECT_TRUE(nw830->in.hidden.get());
  EXPECT_TRUE(nw830->current_[0].hidden.get());
  // The NW830's configuration has no IOs of its own: the struct may hold nothing but its state,
  // and the received bytes are kept as they are.
  for (Node* child : nw830->config.childNodes()) EXPECT_EQ(child, static_cast<Node*>(&nw830->config.state));
  const auto list = nw830->subscriptionList();
  ASSERT_EQ(list.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(list[k], &nw830->channel_[k]);

  // Before the first data record the IOs with a value read 0; the times are unset.
  for (IOBase* io : std::initializer_list<IOBase*>{&nw830->channel_[0], &nw830->current_[3], &nw830->analog_in_[1],
                                                   &nw830->analog_out_[2], &nw830->x_position, &nw830->y_position,
                                                   &nw830->bias_readback}) {
    auto* analog = dynamic_cast<AnalogIO*>(io);
    // Unset and 0 are different things here: these IOs must hold a real 0 before any record, while
    // the times and the bias voltage checked below must hold nothing.
    ASSERT_FALSE(analog->value.isUnset()) << io->getPath();
    EXPECT_EQ(analog->value.get(), 0.0) << io->getPath();
  }
  EXPECT_TRUE(nw830->elapsed_time.value.isUnset());
  EXPECT_TRUE(nw830->delta_time.value.isUnset());
  EXPECT_TRUE(nw830->bias_voltage.value.isUnset());
}

TEST_F(EV370NW830Test, TheEV370MeasuresItsDataRateOnTheLibrarysClock) {
  make(false);
  ::EV370::data_clock.store(&ev370_test_clock);
  int fired = 0;
  // Counts announcements, to show that an unchanged rate is not announced again.
  auto counting = ev370->data_rate.get(EVENT_VALUE_CHANGED).connect([&] { ++fired; });
  EV370Data data{};
  ev370_clock_ns = 5'000'000'000;
  EXPECT_EQ(ev370->ProcessData(&data), 1);
  EXPECT_TRUE(ev370->data_rate.value.isUnset()) << "the first callback only stores its time";
  // 10 ms between two callbacks gives 1 / 0.010 = 100 Hz.
  ev370_clock_ns += 10'000'000;
  EXPECT_EQ(ev370->ProcessData(&data), 1);
  EXPECT_DOUBLE_EQ(ev370->data_rate.value.get(), 100.0);
  EXPECT_EQ(fired, 1);
  ev370_clock_ns += 10'000'000;
  EXPECT_EQ(ev370->ProcessData(&data), 1);
  // Another 10 ms gives 100 Hz again, so the value is the same and the count stays at 1.
  EXPECT_EQ(fired, 1);
  // The same reading twice: no interval, no rate.
  EXPECT_EQ(ev370->ProcessData(&data), 1);
  // The clock did not move, so the interval is 0 and there is nothing to divide by. The last rate
  // stays as it was.
  EXPECT_DOUBLE_EQ(ev370->data_rate.value.get(), 100.0);
  // A null record still counts for the rate, and is refused.
  ev370_clock_ns += 20'000'000;
  // 20 ms later the rate is 1 / 0.020 = 50 Hz, although the call returns 0: the time is taken
  // before the record is checked for null.
  EXPECT_EQ(ev370->ProcessData(nullptr), 0);
  EXPECT_DOUBLE_EQ(ev370->data_rate.value.get(), 50.0);
  EXPECT_EQ(ev370->ProcessVariableConfiguration(nullptr), 0);
  // Disconnects the handler, which refers to the local variable fired.
  counting();
}

TEST_F(EV370NW830Test, TheEV370ShowsItsRecordsOnChange) {
  make(false);
  EV370Data data{};
  // The fields the node reads are set below. What remains at 0x5A must have no effect on any IO
  // that is checked.
  std::memset(&data, 0x5A, sizeof data);  // bytes the node does not read
  // Channel n gets n times 1e-9, so each one has its own value and a shifted index would be
  // noticed.
  for (int i = 0; i < 128; ++i) data.channels[i] = 1e-9f * static_cast<float>(i + 1);
  data.hccCharge = 2.5e-6f;
  data.hccDoseRemaining = 7.5e-6f;
  data.analogIn[0] = 1.25f;
  data.analogIn[1] = -3.5f;
  // 11 is 1011 in binary: inputs 1, 2 and 4 are on and 3 is off. The upper 28 bits are all set, to
  // show that they do not reach the four IOs.
  data.digitalIn = 11 | static_cast<std::int32_t>(0xFFFFFFF0u);  // bits 4 to 31 ignored
  ASSERT_EQ(ev370->ProcessData(&data), 1);
  drain(*ev370);
  // The record holds floats and the IO a double, so values such as 1e-9 are compared as floats.
  // 1.25 and -3.5 are exact in both types.
  EXPECT_FLOAT_EQ(static_cast<float>(ev370->channels[0].value.get()), 1e-9f);
  EXPECT_FLOAT_EQ(static_cast<float>(ev370->channels[127].value.get()), 128e-9f);
  EXPECT_FLOAT_EQ(static_cast<float>(ev370->hcc_data.value.get()), 2.5e-6f);
  EXPECT_FLOAT_EQ(static_cast<float>(ev370->dose_remaining.value.get()), 7.5e-6f);
  EXPECT_DOUBLE_EQ(ev370->analog_in[0].value.get(), 1.25);
  EXPECT_DOUBLE_EQ(ev370->analog_in[1].value.get(), -3.5);
  const bool digital[] = {true, true, false, true};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ev370->digital_in[k].value.get(), digital[k]) << k + 1;

  // The same record again changes nothing under "in".
  int events = 0;
  std::vector<Disconnector> watching;
  ev370->in.forEachChildNodeRecursive<IOBase>(
      [&](IOBase* io) { watching.push_back(io->get(EVENT_VALUE_CHANGED).connect([&] { ++events; })); });
  // At least the 128 channels, two HCC values, two analog and four digital inputs are watched. It
  // is a lower bound because the recursive walk also meets other IOs, such as a state. Without
  // this check, a walk that found nothing would make the next one pass.
  EXPECT_GE(watching.size(), 128u + 2 + 2 + 4);
  ASSERT_EQ(ev370->ProcessData(&data), 1);
  drain(*ev370);
  EXPECT_EQ(events, 0);
  // Channel 64 held 64e-9, so this is a change of one value, and exactly one announcement must
  // follow from the whole record.
  data.channels[63] = 5e-9f;
  ASSERT_EQ(ev370->ProcessData(&data), 1);
  drain(*ev370);
  EXPECT_EQ(events, 1);
  for (auto& disconnect : watching) disconnect();

  EV370VariableConfiguration configuration{};
  // 2'000'000 ns is shown as 0.002 s. The EV370 uses seconds here, where the DL620 shows
  // microseconds.
  configuration.integrationTime = 2'000'000;
  // Any non-zero word counts as true, so 4 is used instead of 1.
  configuration.bufferedAcquisition = 4;
  ASSERT_EQ(ev370->ProcessVariableConfiguration(&configuration), 1);
  drain(*ev370);
  EXPECT_DOUBLE_EQ(ev370->integration_time.value.get(), 0.002);
  EXPECT_TRUE(ev370->buffered_acquisition.value.get());
}

TEST_F(EV370NW830Test, SubscriptionsFollowTheCommonOneWhateverTheRate) {
  make();
  // The two nodes get very different rates, and yet the first data subscription of each, 136 and
  // 162, ends in the same 1.
  ev370->rate_1000.value.set(true);
  nw830->rate_1.value.set(true);
  bench->clearCalls();
  ASSERT_TRUE(ev370->openConnection());
  ASSERT_TRUE(nw830->openConnection());
  // Whole lists are compared, so the order and every argument count. 121 comes first on both
  // devices, followed by the model's own numbers, which for the NW830 are not in ascending order.
  EXPECT_EQ(subscriptions("ev370"),
            (Lines{"ev370.Subscribe(ev370, 121, -1)", "ev370.Subscribe(ev370, 136, 1)", "ev370.Subscribe(ev370, 137, -1)",
                   "ev370.Subscribe(ev370, 138, -1)", "ev370.Subscribe(ev370, 139, -1)",
                   "ev370.Subscribe(ev370, 140, -1)", "ev370.Subscribe(ev370, 141, -1)",
                   "ev370.Subscribe(ev370, 142, -1)", "ev370.Subscribe(ev370, 143, -1)"}));
  EXPECT_EQ(subscriptions("nw830"),
            (Lines{"nw830.Subscribe(nw830, 121, -1)", "nw830.Subscribe(nw830, 162, 1)", "nw830.Subscribe(nw830, 163, -1)",
                   "nw830.Subscribe(nw830, 167, -1)", "nw830.Subscribe(nw830, 164, -1)",
                   "nw830.Subscribe(nw830, 168, -1)", "nw830.Subscribe(nw830, 165, -1)",
                   "nw830.Subscribe(nw830, 166, -1)", "nw830.Subscribe(nw830, 169, -1)"}));
}

TEST_F(EV370NW830Test, TheNW830StampsEveryDataIOOnEveryRecord) {
  make(false);
  NW830Data data{};
  data.elapsedSeconds = 10;
  data.elapsedNanoseconds = 0;
  // Currents and channels get different factors, 1e-9 and 2e-9, so that mixing up the two arrays
  // would show.
  for (int k = 0; k < 4; ++k) {
    data.currents[k] = 1e-9f * static_cast<float>(k + 1);
    data.channels[k] = 2e-9f * static_cast<float>(k + 1);
    data.analogOut[k] = 0.5f * static_cast<float>(k);
  }
  data.xPosition = 0.25f;
  data.yPosition = -0.5f;
  data.analogIn[0] = 3.0f;
  data.analogIn[1] = 4.0f;
  data.biasReadback = 99.5f;
  ASSERT_EQ(nw830->ProcessData(&data), 1);
  drain(*nw830);
  EXPECT_DOUBLE_EQ(nw830->elapsed_time.value.get(), 10.0);
  EXPECT_FLOAT_EQ(static_cast<float>(nw830->current_[2].value.get()), 3e-9f);
  EXPECT_FLOAT_EQ(static_cast<float>(nw830->channel_[3].value.get()), 8e-9f);
  EXPECT_DOUBLE_EQ(nw830->x_position.value.get(), 0.25);
  EXPECT_DOUBLE_EQ(nw830->y_position.value.get(), -0.5);
  EXPECT_DOUBLE_EQ(nw830->analog_in_[1].value.get(), 4.0);
  EXPECT_DOUBLE_EQ(nw830->analog_out_[3].value.get(), 1.5);
  EXPECT_DOUBLE_EQ(nw830->bias_readback.value.get(), 99.5);

  // The same record: every IO of "in" is stamped and announced again.
  int events = 0;
  std::vector<Disconnector> watching;
  nw830->in.forEachChildNodeRecursive<IOBase>([&](IOBase* io) {
    // Takes only the direct children of "in" and leaves out its state, which does not come from
    // the data record. This gives an exact number to expect.
    if (io->getParent() == &nw830->in && io != &nw830->in.state)
      watching.push_back(io->get(EVENT_VALUE_CHANGED).connect([&] { ++events; }));
  });
  // Two times, four channels, four currents, two analog inputs, four analog outputs, and the two
  // positions with the bias readback: 19 in all.
  ASSERT_EQ(watching.size(), 2u + 4 + 4 + 2 + 4 + 3);
  ASSERT_EQ(nw830->ProcessData(&data), 1);
  drain(*nw830);
  // Nothing changed in the record, yet all 19 are announced. This is the opposite of the EV370,
  // which is silent for an identical record.
  EXPECT_EQ(events, 19);
  EXPECT_DOUBLE_EQ(nw830->delta_time.value.get(), 0.0);
  for (auto& disconnect : watching) disconnect();

  // Time 1.5 s back: a negative interval.
  data.elapsedSeconds = 8;
  data.elapsedNanoseconds = 500'000'000;
  ASSERT_EQ(nw830->ProcessData(&data), 1);
  drain(*nw830);
  // 8.5 - 10.0 = -1.5. The sign is kept, whereas the DL620 shows 0 when its time runs backwards.
  EXPECT_DOUBLE_EQ(nw830->delta_time.value.get(), -1.5);

  // The configuration is only kept; the five further callbacks take nothing.
  CVN_Controls32::NW830VariableConfiguration configuration{};
  // One marked byte is enough to see that the record was copied into config.data.
  configuration.bytes[3] = 9;
  EXPECT_EQ(nw830->ProcessVariableConfiguration(nullptr), 0);
  EXPECT_EQ(nw830->ProcessData(nullptr), 0);
  EXPECT_EQ(nw830->ProcessOutput(nullptr), 0);
  ASSERT_EQ(nw830->ProcessVariableConfiguration(&configuration), 1);
  drain(*nw830);
  EXPECT_EQ(nw830->config.data.bytes[3], 9);
  // The node must not depend on the contents of a calibration record, so any bytes will do behind
  // the pointer.
  const std::uint8_t opaque[64] = {1, 2, 3};
  EXPECT_EQ(nw830->ProcessCalibration(reinterpret_cast<const CVN_Controls32::NW830Calibrations*>(opaque)), 1);
  // Null is accepted here with 1, since nothing is taken from these records. The three methods
  // above read theirs, and so refuse null with 0.
  EXPECT_EQ(nw830->ProcessHardwareConfiguration(nullptr), 1);
  EXPECT_EQ(nw830->ProcessAuxiliaryReadbacks(nullptr), 1);
  EXPECT_EQ(nw830->ProcessCompensation(nullptr), 1);
  EXPECT_EQ(nw830->ProcessDiagnostics(nullptr), 1);
  drain(*nw830);
  EXPECT_TRUE(nw830->bias_voltage.value.isUnset());
}

TEST_F(EV370NW830Test, TheNW830WritesItsOutputBackAndInitiates) {
  make();
  LegacyLog log;
  // Before any output record: nothing is sent, one error is logged.
  nw830->bias_voltage.value.set(20.0);
  // As with the DL620, the output is sent as a whole struct based on the last one received. Before
  // the first there is none to build on.
  EXPECT_EQ(log.countStarting("Error: "), 1) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(countCalls("nw830.SetOutput()"), 0u);

  // The first output record changes the writable IOs: sent back once.
  NW830Output received{};
  // 2 is 10 in binary, so bit 0 is clear and the bias reads as off. Elsewhere a non-zero word
  // means true; treating this one the same way would switch the bias on.
  received.biasEnable = 2;  // only bit 0 counts
  received.biasVoltage = 50.0f;
  received.biasHighLimit = 400.0f;
  received.biasLowLimit = -100.0f;
  std::memset(received.reserved16, 0x16, sizeof received.reserved16);
  bench->clearCalls();
  deliver(received);
  EXPECT_FALSE(nw830->bias_enabled.value.get());
  EXPECT_DOUBLE_EQ(nw830->bias_voltage.value.get(), 50.0);
  // The initiate follows the completion of the write, so the call list is complete only after this
  // wait.
  waitInitiates(1);
  EXPECT_EQ(bench->calls(), (Lines{"nw830.SetOutput()", "nw830.Initiate(1, callback)"}));
  NW830Output sent = sentOutput();
  // The 2 that was received goes back as 0: the word is written from the IO, not copied. The
  // reserved bytes do come back as they arrived.
  EXPECT_EQ(sent.biasEnable, 0);
  EXPECT_EQ(sent.biasVoltage, 50.0f);
  EXPECT_EQ(sent.reserved16[31], 0x16);
  // The same record again sends nothing.
  deliver(received);
  // An identical record changes no IO, so the node does not answer it and the count stays at 1.
  EXPECT_EQ(countCalls("nw830.SetOutput()"), 1u);

  bench->clearCalls();
  nw830->bias_voltage.value.set(150.0);
  waitInitiates(1);
  EXPECT_EQ(bench->calls(), (Lines{"nw830.SetOutput()", "nw830.Initiate(1, callback)"}));
  // The new voltage travels together with the limits and reserved bytes of the record received, so
  // a single change does not reset the rest.
  sent = sentOutput();
  EXPECT_EQ(sent.biasEnable, 0);
  EXPECT_EQ(sent.biasVoltage, 150.0f);
  EXPECT_EQ(sent.biasHighLimit, 400.0f);
  EXPECT_EQ(sent.biasLowLimit, -100.0f);
  EXPECT_EQ(sent.reserved16[0], 0x16);

  // The permit: granted, the user's command enables the bias, which is sent.
  bench->clearCalls();
  // State 0 is the condition being met: the permit is granted right after it. The state 1 used
  // further down takes the grant away.
  nw830->bias_interlock.setConditionState(0);
  ASSERT_TRUE(nw830->bias_permit.isGranted());
  // The bias is switched on through the permit's command and not directly. The IO follows within
  // the same call, while the record for the instrument is waited for.
  nw830->bias_permit.user_command.value.set(true);
  EXPECT_TRUE(nw830->bias_enabled.value.get());
  waitInitiates(1);
  EXPECT_EQ(countCalls("nw830.SetOutput()"), 1u);
  EXPECT_EQ(sentOutput().biasEnable, 1);
  // Revoked, the bias goes to its safe state, and so does the instrument.
  bench->clearCalls();
  nw830->bias_interlock.setConditionState(1);
  // The changed condition takes effect through an evaluation of the tree, which the test has to
  // run itself. The user's command is still on; only the permit is gone, and that alone must
  // switch the bias off at the instrument too.
  top->evaluate();
  ASSERT_TRUE(test::wait_until([&] { return !nw830->bias_enabled.value.get(); }));
  waitInitiates(1);
  EXPECT_EQ(sentOutput().biasEnable, 0);

  // Unbound: no record is sent, the initiate finds no hardware.
  nw830->setHardware(nullptr);
  // Emptied after the unbinding, so the log holds only what the next write causes.
  bench->clearCalls();
  nw830->bias_voltage.value.set(75.0);
  EXPECT_DOUBLE_EQ(nw830->bias_voltage.value.get(), 75.0);
  // That nothing happens cannot be waited for, so an initiate gets 20 ms in which it would appear.
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(bench->calls().empty());
}

TEST_F(EV370NW830Test, HealthySimulatedInstrumentsShowReadyAndTheirReadings) {
  sim::LegacyEV370::simulate(*instrument("ev370"));
  sim::LegacyNW830::simulate(*instrument("nw830"));
  for (const char* name : {"ev370", "nw830"}) instrument(name)->setAcquisitionPeriodMs(20);
  // Sets one input of the simulated machine to a fixed value, so the readings expected below can
  // be worked out exactly.
  auto constant = [&](const std::string& name, double value) {
    machine->analog().setSource(name, std::make_shared<sim::ConstantSource>(value));
  };
  constant("ev370/current", 2e-9);
  constant("ev370/position", 40);
  constant("ev370/width", 5);
  constant("ev370/digital_in3", 1);
  constant("nw830/beam", 4e-9);
  constant("nw830/x", 0.5);
  constant("nw830/y", -0.25);
  // Called before make(), so the nodes are built with the manual clock already in place.
  useManualClock();
  make();
  ASSERT_TRUE(ev370->openConnection());
  ASSERT_TRUE(nw830->openConnection());
  // Each node becomes ready in its own time after its connection is opened, so both states are
  // polled together.
  ASSERT_TRUE(test::wait_until([&] {
    return ev370->state.value.get() == "ready" && nw830->state.value.get() == "ready";
  }));
  // Ten seconds and more of evaluations: the two stay ready and are never
  // reconnected.
  expectStayReady(*top, {ev370.get(), nw830.get()}, 20, 0.7);
  EXPECT_EQ(countCalls("ev370.PrepareDisconnect()") + countCalls("nw830.PrepareDisconnect()"), 0u);
  // One announce for each device, from the first connection. A reconnection in between would have
  // raised the sum above 2.
  EXPECT_EQ(countCalls("ev370.Announce()") + countCalls("nw830.Announce()"), 2u);

  // The profile peaks at channel 40; the HCC collects charge.
  ASSERT_TRUE(test::wait_until([&] { return !ev370->channels[39].value.isUnset() && ev370->hcc_data.value.get() > 0; }));
  // Index 39 is channel 40, the position set above, and there the reading equals the full 2e-9 of
  // the source. Channel 1 lies 39 channels away with a width of 5, so almost nothing is left of
  // the profile there.
  EXPECT_FLOAT_EQ(static_cast<float>(ev370->channels[39].value.get()), 2e-9f);
  EXPECT_LT(ev370->channels[0].value.get(), 1e-12);
  // The source digital_in3 counts from 1 and the array from 0, so it is found at index 2.
  EXPECT_TRUE(ev370->digital_in[2].value.get());
  EXPECT_FALSE(ev370->digital_in[0].value.get());
  EXPECT_DOUBLE_EQ(ev370->integration_time.value.get(), 0.01);  // the shipped 10 ms, set before the period changed
  // Needs at least two data callbacks, as the first one only stores its time.
  ASSERT_TRUE(test::wait_until([&] { return ev370->data_rate.value.get() > 0; }));
  // The NW830 finds the beam where it is.
  ASSERT_TRUE(test::wait_until([&] { return std::abs(nw830->x_position.value.get() - 0.5) < 1e-6; }));
  EXPECT_NEAR(nw830->y_position.value.get(), -0.25, 1e-6);
  // The four channels share the beam between them. Wherever it lies, their sum must give back the
  // whole 4e-9.
  EXPECT_NEAR(nw830->channel_[0].value.get() + nw830->channel_[1].value.get() + nw830->channel_[2].value.get() +
                  nw830->channel_[3].value.get(),
              4e-9, 1e-15);
  // The shipped output arrives; a bias enabled through the permit is read back.
  ASSERT_TRUE(test::wait_until([&] { return nw830->bias_high_limit.value.get() == 500.0; }));
  nw830->bias_voltage.value.set(120.0);
  nw830->bias_interlock.setConditionState(0);
  nw830->bias_permit.user_command.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return nw830->bias_readback.value.get() == 120.0; }));
  // The voltage setting stays at 120; only the command is withdrawn. The readback of 0 therefore
  // shows that the enable alone turns the output off.
  nw830->bias_permit.user_command.value.set(false);
  ASSERT_TRUE(test::wait_until([&] { return nw830->bias_readback.value.get() == 0.0; }));
}

}  // namespace
}  // namespace legacy_test
