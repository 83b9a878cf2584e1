// The DL620 node bound to its simulated instrument: the five records in
// their IOs by the rules of each IO, the configuration and test pulse
// written back, the subscriptions, the page, the stored settings, and the
// counts of the simulated instrument on the analog world.

#include <future>

#include "LegacyFixture.h"
#include "LegacyLog.h"
#include "core/NodeFactory.h"
#include "core/Root.h"
#include "core/StoreManager.h"
#include "formats/FormatXML.h"
#include "formats/HTML.h"
#include "legacy/DL620.h"
#include "sim/legacy/LegacyDL620.h"
#include "support/ClockedTest.h"
#include "support/HtmlElements.h"

namespace legacy_test {
namespace {

using namespace std::chrono_literals;
using test::named;
using Lines = std::vector<std::string>;
using CVN_Controls32::DL620Data;
using CVN_Controls32::DL620TestPulseConfiguration;
using CVN_Controls32::DL620VariableConfiguration;
using Hardware = CVN_Controls32::DL620;

// The device name "dl620" is the key for everything below: hardware("dl620") and
// instrument("dl620") look it up, and each line of the bench's call log for this device begins
// with it, as in "dl620.SetConfiguration()".
inline const char* kDL620System = R"(<?xml version="1.0"?>
<cvn_system>
  <loop_controller name="loop" model="TEST-LOOP">
    <device name="dl620" model="DL620"/>
  </loop_controller>
</cvn_system>
)";

// Copies the smaller of the two sizes into a zeroed struct, so a short record leaves zeros at the
// end and a long one is cut off. With no record at all the result is all zeros, so a check for a
// non-zero field then fails instead of reading through an empty optional.
template <typename Record>
Record record_from(const std::optional<sim::LegacyInstrument::Record>& record) {
  Record out{};
  if (record) std::memcpy(&out, record->bytes.data(), std::min(record->bytes.size(), sizeof out));
  return out;
}

// Gives the elements of each numeric array different values (bias is 100, 200, 300, 400), so that
// a field sent at the wrong offset or index shows up. The reserved areas get fill patterns because
// the node has to return them unchanged.
DL620VariableConfiguration sample_configuration() {
  DL620VariableConfiguration c{};
  // The braces above need not clear padding bytes, and the write-back test compares whole structs
  // with memcmp, so all bytes are set here before the fields are filled.
  std::memset(&c, 0, sizeof c);
  c.reserved0[0] = 0xA5;
  // In nanoseconds, and on purpose no multiple of 1000: the IO shows whole microseconds, so 1234
  // is shown and 1'234'000 goes back.
  c.integrationTime = 1'234'567;
  for (int k = 0; k < 4; ++k) {
    c.lowerDiscriminator[k] = 0.25f * static_cast<float>(k + 1);
    c.upperDiscriminator[k] = 4.0f + static_cast<float>(k);
    c.biasEnable[k] = k % 2 == 0 ? 7 : 0;  // any non-zero word is true
    c.bias[k] = 100.0f * static_cast<float>(k + 1);
    c.analogOut[k] = -1.5f + static_cast<float>(k);
  }
  c.deadTime = -3;
  std::memset(c.reserved44, 0x44, sizeof c.reserved44);
  c.bufferSize = 4096;
  c.burstCount = 3;
  std::memset(c.reserved72, 0x72, sizeof c.reserved72);
  c.accumulationMode = 1;
  std::memset(c.reserved144, 0x90, sizeof c.reserved144);
  return c;
}

// Loads a system with one DL620 and waits for its link; each test then builds its node with
// make(). Records reach the node either from the simulated instrument or straight through the
// Process methods with deliver(). What the node sends is seen in the bench's call log and in the
// last record that the instrument keeps.
class DL620Test : public LegacyFixture {
 protected:
  void SetUp() override {
    xtime::now(xtime::cached_ns);
    ASSERT_NE(load(kDL620System), 0);
    for (auto* loop : system->GetLoops()) ASSERT_TRUE(loop->Start());
    ASSERT_TRUE(system->StartSystem());
    // The link comes up some time after StartSystem returns, so it is polled. Without the wait a
    // test could bind its node to hardware that is not connected yet.
    ASSERT_TRUE(test::wait_until([&] { return (hardware("dl620")->linkStatus.load() & CVNHardware::kLinkUp) != 0; }));
  }
  // The node was built as a child of top, so it is destroyed first, while its parent still exists.
  void TearDown() override {
    node.reset();
    top.reset();
  }
  // With bind false the node has no hardware: a test can then feed it records by hand without any
  // of its writes reaching the instrument. The node is initialised through top before the hardware
  // is set.
  void make(bool bind = true, const std::string& detail = "") {
    top = std::make_unique<Component>(named(nullptr, "top"));
    VTree tree = named(top.get(), "dl620");
    tree.set("label", "DL620");
    if (!detail.empty()) tree.set("detail", detail);
    node = std::make_unique<::DL620>(tree);
    top->init();
    if (bind) node->setHardware(hardware("dl620"));
  }
  // Posts a job to the node and waits until it has run, which shows that the work queued before it
  // is done too. The ten seconds turn a queue that is stuck into a failure rather than a test that
  // hangs.
  void drain() {
    std::promise<void> done;
    auto future = done.get_future();
    node->postProcess([&] { done.set_value(); });
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  }
  // Hands the record over as the library's callback would and waits until the IOs show it. A
  // return of 1 means the record was accepted; null gives 0. A failed ASSERT leaves only this
  // helper, so the calling test still goes on to its next line.
  void deliver(const DL620Data& data) {
    ASSERT_EQ(node->ProcessData(&data), 1);
    drain();
  }
  void deliver(const DL620VariableConfiguration& data) {
    ASSERT_EQ(node->ProcessVariableConfiguration(&data), 1);
    drain();
  }
  // The last configuration that reached the instrument, not a history: after several writes only
  // the newest can be examined. All fields are zero if none was sent.
  DL620VariableConfiguration sentConfiguration() {
    return record_from<DL620VariableConfiguration>(instrument("dl620")->record(Hardware::kVariableConfigurationUpdate));
  }
  // The library's completions (the initiate) have run.
  void settle() {
    // The count must be exactly equal, so a missing initiate ends in a timeout. Set
    // initiates_expected before calling this; left at 0, the wait is met at once when no initiate
    // has been logged.
    ASSERT_TRUE(test::wait_until([&] { return countCalls("dl620.Initiate(1, callback)") == initiates_expected; }));
  }

  // Counted from the last bench->clearCalls(), which empties the log, and not from the start of
  // the test.
  std::size_t initiates_expected = 0;
  std::unique_ptr<Component> top;
  std::unique_ptr<::DL620> node;
};

TEST_F(DL620Test, TheNodeHasItsStructsAndIOsAsTheModelGivesThem) {
  // The factory knows the node by its XML element name and by its model name; both give the same
  // type.
  for (const char* name : {"dl620", "DL620"}) {
    std::unique_ptr<Node> made(NodeFactory::create(name, named("made")));
    ASSERT_NE(made, nullptr) << name;
    EXPECT_EQ(made->typeName(), "DL620");
    EXPECT_NE(dynamic_cast<LegacyDevice*>(made.get()), nullptr);
  }
  make(false, "A configured detail");
  // The detail passed to make() is not kept: the node's own text replaces it.
  EXPECT_EQ(node->detail.get(), "4 Channel Biased Counter");

  struct Expected {
    const char* path;
    bool readonly;
    const char* units;
    const char* store;
  };
  // A sample of the IOs that takes mostly first, last and middle indices of the arrays. What comes
  // from the instrument is read-only, what is under config and pulse is writable, and of the rows
  // here only the discriminators and the bias name the "session" store.
  const Expected ios[] = {
      {"in/elapsed_time", true, "s", ""},
      {"in/delta_time", true, "s", ""},
      {"in/channel_1", true, "", ""},
      {"in/channel_4", true, "", ""},
      {"in/integration_time", true, "μs", ""},
      {"in/trigger_count", true, "", ""},
      {"in/overrange_3", true, "", ""},
      {"config/accumulation_mode", false, "", ""},
      {"config/integration_time", false, "μs", ""},
      {"config/buffer_size", false, "", ""},
      {"config/burst_count", false, "", ""},
      {"config/dead_time", false, "", ""},
      {"config/lower_discriminator_1", false, "V", "session"},
      {"config/upper_discriminator_4", false, "V", "session"},
      {"config/bias_enable_2", false, "", ""},
      {"config/bias_3", false, "V", "session"},
      {"config/analog_out_4", false, "V", ""},
      {"pulse/test_pulse_enable_4", false, "", ""},
      {"pulse/period", false, "ns", ""},
      {"pulse/width", false, "ns", ""},
      {"aux/bias_readback_2", true, "V", ""},
      {"aux/bias_readback_current_1", true, "A", ""},
      {"aux/encoder_count", true, "", ""},
      {"hw/bias_supply_vi_4", true, "", ""},
      {"hw/max_bias_1", true, "", ""},
  };
  for (const auto& e : ios) {
    auto* io = dynamic_cast<IOBase*>(node->findPath(e.path));
    // The cast gives null for a path that does not exist as well as for a node that is no IO, so
    // this must stop the test before io is used.
    ASSERT_NE(io, nullptr) << e.path;
    EXPECT_EQ(io->readonly.get(), e.readonly) << e.path;
    EXPECT_EQ(io->units.get(), e.units) << e.path;
    // A store that was never set counts as an empty string here, so the table needs only one way
    // to write "not stored".
    EXPECT_EQ(io->store.isUnset() ? std::string() : io->store.get(), e.store) << e.path;
    EXPECT_TRUE(io->isUnset()) << e.path << ": no initial value";
  }
  EXPECT_EQ(node->in_delta_time.format.get(), "0.3s");
  EXPECT_EQ(node->bias_readback_current_[0].format.get(), ".6f");
  EXPECT_TRUE(node->in.hidden.get());
  EXPECT_TRUE(node->in_integration_time.hidden.get());
  EXPECT_TRUE(node->overrange_[0].hidden.get());
  EXPECT_EQ(node->config.label.get(), "Configuration");
  EXPECT_EQ(node->pulse.label.get(), "Test Pulse");
  const char* colours[] = {"blue", "red", "green", "gold"};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(node->channel_[k].color.get(), colours[k]);
    EXPECT_TRUE(node->channel_[k].reset_button.hidden.get());
    EXPECT_EQ(node->channel_[k].detail.get(), "The counts on this channel.");
  }

  // The page plots the four counters.
  const auto list = node->subscriptionList();
  // Must hold before the loop below indexes the list.
  ASSERT_EQ(list.size(), 4u);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(list[k], &node->channel_[k]);
  HTML content;
  node->renderContentHTML(content);
  const HTML& figure = content.child(0).child(0);
  EXPECT_EQ(figure.tag(), "figure");
  EXPECT_EQ(figure.childCount(), 4u);
}

TEST_F(DL620Test, DataRecordsSetTimesCountsAndFlagsByTheirRules) {
  make(false);
  DL620Data data{};
  data.elapsedSeconds = 12;
  data.elapsedNanoseconds = 500'000'000;
  data.triggerCount = 9;
  // 0xFA is 1111 1010 in binary. The low four bits, 1010, have bits 1 and 3 set, and bit k belongs
  // to channel k + 1.
  data.overrange = 0xFA;  // channels 2 and 4; bits 4 to 7 do not count
  data.integrationTime = 1'234'567;
  // Values close to the top of 32 bits: read as signed numbers they would turn negative, so the
  // check below shows that counts are widened as unsigned.
  for (int k = 0; k < 4; ++k) data.counts[k] = 0xFFFFFFF0u + static_cast<std::uint32_t>(k);
  deliver(data);
  // 12 s plus 500'000'000 ns is 12.5 s.
  EXPECT_DOUBLE_EQ(node->in_elapsed_time.value.get(), 12.5);
  // 1'234'567 ns is 1234.567 μs; the fraction is dropped, since rounding would give 1235.
  EXPECT_EQ(node->in_integration_time.value.get(), 1234u);
  EXPECT_EQ(node->trigger_count.value.get(), 9);
  const bool overrange[] = {false, true, false, true};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(node->overrange_[k].value.get(), overrange[k]) << k + 1;
    EXPECT_EQ(node->channel_[k].value.get(), 0xFFFFFFF0ull + k);
  }

  data.elapsedSeconds = 13;
  data.elapsedNanoseconds = 0;
  deliver(data);
  // The interval is the difference of two elapsed times: 13.0 - 12.5 = 0.5.
  EXPECT_DOUBLE_EQ(node->in_delta_time.value.get(), 0.5);

  // The same record again: the time, the interval (now 0) and the counts
  // are stamped and announced again; the rest stays.
  std::map<std::string, int> events;
  std::vector<Disconnector> watching;
  // Holds both kinds of IO: those that are set on every record and those that are set only when
  // their value differs. The maps below use the IO's name as key, so the names in this list have
  // to be distinct.
  std::vector<IOBase*> watched = {&node->in_elapsed_time, &node->in_delta_time, &node->trigger_count,
                                  &node->in_integration_time};
  for (int k = 0; k < 4; ++k) watched.push_back(&node->channel_[k]);
  for (int k = 0; k < 4; ++k) watched.push_back(&node->overrange_[k]);
  std::map<std::string, std::uint64_t> stamps;
  for (IOBase* io : watched) {
    stamps[io->getName()] = io->valueField()->timestamp();
    // The handler captures io by value, because the loop variable changes, but events by
    // reference. The connections must therefore be undone before events goes out of scope.
    watching.push_back(io->get(EVENT_VALUE_CHANGED).connect([&events, io] { ++events[io->getName()]; }));
  }
  // Lets the clock move on, so that a new stamp is strictly greater than the old one and not equal
  // to it.
  std::this_thread::sleep_for(2ms);
  deliver(data);
  EXPECT_DOUBLE_EQ(node->in_delta_time.value.get(), 0.0);
  for (IOBase* io : watched) {
    const std::string name = io->getName();
    // rfind with position 0 tests for a prefix, so this takes in channel_1 to channel_4.
    const bool every_record = name == "elapsed_time" || name == "delta_time" || name.rfind("channel_", 0) == 0;
    // Looking up a name that had no event adds it with 0, which is the count expected for the IOs
    // that stay.
    EXPECT_EQ(events[name], every_record ? 1 : 0) << name;
    if (every_record)
      EXPECT_GT(io->valueField()->timestamp(), stamps[name]) << name;
    else
      EXPECT_EQ(io->valueField()->timestamp(), stamps[name]) << name;
  }
  for (auto& disconnect : watching) disconnect();

  // Time that runs backwards (a new acquisition) gives no interval.
  data.elapsedSeconds = 2;
  // The nanoseconds are still 0, so the time goes from 13 s to 2 s. The plain difference would be
  // -11; the node gives 0 instead. The NW830 differs here and shows a negative interval.
  deliver(data);
  EXPECT_DOUBLE_EQ(node->in_elapsed_time.value.get(), 2.0);
  EXPECT_DOUBLE_EQ(node->in_delta_time.value.get(), 0.0);
}

// Each Process method answers null with 0 and leaves the IOs as they were; the valid records after
// that show how the other structs are converted.
TEST_F(DL620Test, NullRecordsAreRefusedAndOtherRecordsFillTheirStructs) {
  make(false);
  EXPECT_EQ(node->ProcessData(nullptr), 0);
  EXPECT_EQ(node->ProcessVariableConfiguration(nullptr), 0);
  EXPECT_EQ(node->ProcessTestPulseConfiguration(nullptr), 0);
  EXPECT_EQ(node->ProcessAuxiliaryReadbacks(nullptr), 0);
  EXPECT_EQ(node->ProcessHardwareConfiguration(nullptr), 0);
  // The refusals are checked only after the queue has run, so that a job posted by mistake would
  // be seen as a value in one of the IOs.
  drain();
  for (auto* record : std::initializer_list<Node*>{&node->in, &node->config, &node->pulse, &node->aux, &node->hw})
    for (Node* child : record->childNodes())
      if (auto* io = dynamic_cast<IOBase*>(child)) {
        EXPECT_TRUE(io->isUnset()) << io->getPath();
      }

  CVN_Controls32::DL620AuxiliaryReadbacks aux{{1.5f, 2.5f, 3.5f, 4.5f}, {1e-6f, 2e-6f, 3e-6f, 4e-6f}, 77};
  ASSERT_EQ(node->ProcessAuxiliaryReadbacks(&aux), 1);
  // The supply flags are words, not booleans: 5 counts as true just as 1 does. The 9 in the test
  // pulse below is there for the same reason.
  CVN_Controls32::DL620HardwareConfiguration hw{{1, 0, 5, 0}, {1000, 900, 800, 700}};
  ASSERT_EQ(node->ProcessHardwareConfiguration(&hw), 1);
  DL620TestPulseConfiguration pulse{{0, 1, 0, 9}, 50'000, 20};
  ASSERT_EQ(node->ProcessTestPulseConfiguration(&pulse), 1);
  drain();
  EXPECT_DOUBLE_EQ(node->bias_readback_[3].value.get(), 4.5);
  // 2e-6 has no exact float form, so the widened value differs from the double literal. Compared
  // as floats the two agree; 4.5 above is exact and needs no cast.
  EXPECT_FLOAT_EQ(static_cast<float>(node->bias_readback_current_[1].value.get()), 2e-6f);
  EXPECT_EQ(node->encoder_count.value.get(), 77);
  const bool supplies[] = {true, false, true, false};
  const bool pulses[] = {false, true, false, true};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(node->bias_supply_vi_[k].value.get(), supplies[k]);
    EXPECT_EQ(node->max_bias_[k].value.get(), 1000 - 100 * k);
    EXPECT_EQ(node->test_pulse_enable_[k].value.get(), pulses[k]);
  }
  EXPECT_EQ(node->period.value.get(), 50'000);
  EXPECT_EQ(node->width.value.get(), 20);

  // The readbacks are stamped on every record, the encoder count only on change.
  const std::uint64_t readback = node->bias_readback_[0].value.timestamp();
  const std::uint64_t encoder = node->encoder_count.value.timestamp();
  std::this_thread::sleep_for(2ms);
  ASSERT_EQ(node->ProcessAuxiliaryReadbacks(&aux), 1);
  drain();
  EXPECT_GT(node->bias_readback_[0].value.timestamp(), readback);
  EXPECT_EQ(node->encoder_count.value.timestamp(), encoder);
}

TEST_F(DL620Test, TheConfigurationIsWrittenBackWholeAndInitiated) {
  make();
  // Collects log lines from here on, so it has to exist before the write that is expected to fail.
  LegacyLog log;
  // Before any configuration record: nothing is sent, one error is logged.
  node->bias_[0].value.set(12.0);
  EXPECT_EQ(log.countStarting("Error: "), 1) << ::testing::PrintToString(log.lines());
  // The node sends a whole struct built on the last record received. Without one there are no
  // reserved bytes to return, so it sends nothing rather than a struct with made-up contents.
  EXPECT_EQ(countCalls("dl620.SetConfiguration()"), 0u);

  // A configuration record that changes the writable IOs is sent back once,
  // as the node shows it, and initiated.
  bench->clearCalls();
  // Kept unchanged as the reference for the byte comparison and for the second delivery below.
  const DL620VariableConfiguration received = sample_configuration();
  deliver(received);
  EXPECT_EQ(node->config_integration_time.value.get(), 1234u);
  EXPECT_DOUBLE_EQ(node->bias_[0].value.get(), 100.0);
  EXPECT_TRUE(node->bias_enable_[2].value.get());
  EXPECT_EQ(node->dead_time.value.get(), -3);
  initiates_expected = 1;
  // The initiate is made from the library's completion of the write, after deliver() may have
  // returned. The exact call list can be compared only once it is there.
  settle();
  EXPECT_EQ(bench->calls(), (Lines{"dl620.SetConfiguration()", "dl620.Initiate(1, callback)"}));
  DL620VariableConfiguration sent = sentConfiguration();
  EXPECT_EQ(sent.integrationTime, 1'234'000);
  // Builds the struct that should have been sent: the one received, with its time cut to whole
  // microseconds (1'234'567 becomes 1'234'000) and its enable words reduced to 0 or 1, so 7
  // becomes 1. Everything else, reserved areas included, must match byte for byte.
  DL620VariableConfiguration expected = received;
  expected.integrationTime = 1'234'000;
  for (int k = 0; k < 4; ++k) expected.biasEnable[k] = received.biasEnable[k] != 0 ? 1 : 0;
  EXPECT_EQ(std::memcmp(&sent, &expected, sizeof sent), 0) << "the other bytes are those received";

  // The identical record again sends nothing.
  deliver(received);
  // Writes follow changes of the IOs and not the arrival of records. Were that otherwise, each
  // configuration that the instrument reports would cause another write.
  EXPECT_EQ(countCalls("dl620.SetConfiguration()"), 1u);

  // A user's change: every field at its offset, then the initiate.
  bench->clearCalls();
  node->config_integration_time.value.set(2500);
  node->lower_discriminator_[1].value.set(0.75);
  node->bias_enable_[1].value.set(true);
  node->accumulation_mode.value.set(false);
  // 0x1'0000'0010 does not fit the 32-bit field; the upper part is cut off and 0x10, or 16, is
  // sent.
  node->buffer_size.value.set(0x1'0000'0010ull);  // the low 32 bits are sent
  // One write and one initiate for each of the five settings above: changes are not gathered into
  // one record.
  initiates_expected = 5;
  settle();
  EXPECT_EQ(countCalls("dl620.SetConfiguration()"), 5u);
  // One record is enough to check all five changes, because each write carries the whole
  // configuration with the earlier changes in it. The bias of 400 and the reserved bytes show that
  // untouched fields keep what was received.
  sent = sentConfiguration();
  EXPECT_EQ(sent.integrationTime, 2'500'000);
  EXPECT_FLOAT_EQ(sent.lowerDiscriminator[1], 0.75f);
  EXPECT_EQ(sent.biasEnable[1], 1);
  EXPECT_EQ(sent.accumulationMode, 0);
  EXPECT_EQ(sent.bufferSize, 0x10u);
  EXPECT_FLOAT_EQ(sent.bias[3], 400.0f);
  EXPECT_EQ(sent.reserved144[11], 0x90);
  const Lines calls = bench->calls();
  // Only the first two calls have a fixed order. The later initiates come from completions and may
  // fall between the writes that follow.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "dl620.SetConfiguration()");
  EXPECT_EQ(calls[1], "dl620.Initiate(1, callback)");

  // Unbound: nothing is sent, the value stays, nothing initiated.
  node->setHardware(nullptr);
  // Cleared after the unbinding, so that calls made by the unbinding itself are not counted
  // against the write below.
  bench->clearCalls();
  node->dead_time.value.set(8);
  EXPECT_EQ(node->dead_time.value.get(), 8);
  EXPECT_TRUE(bench->calls().empty());
}

TEST_F(DL620Test, TheTestPulseIsWrittenWithoutAnInitiate) {
  // Bound this time, so a record that changes the writable IOs is written back to the instrument.
  make();
  DL620TestPulseConfiguration pulse{{1, 0, 0, 0}, 10'000, 40};
  ASSERT_EQ(node->ProcessTestPulseConfiguration(&pulse), 1);
  drain();  // the first record changed the IOs: written back once
  EXPECT_EQ(countCalls("dl620.SetTestPulseConfiguration()"), 1u);
  bench->clearCalls();
  node->width.value.set(250);
  node->test_pulse_enable_[3].value.set(true);
  // Compared with no wait in between: the test pulse is sent inside the call that sets the value.
  EXPECT_EQ(bench->calls(), (Lines{"dl620.SetTestPulseConfiguration()", "dl620.SetTestPulseConfiguration()"}));
  const auto sent = record_from<DL620TestPulseConfiguration>(
      instrument("dl620")->record(Hardware::kTestPulseConfigurationUpdate));
  EXPECT_EQ(sent.width, 250);
  // The period and the first enable were not touched, so they come from the record received
  // earlier.
  EXPECT_EQ(sent.period, 10'000);
  const std::int32_t enables[] = {1, 0, 0, 1};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(sent.enable[k], enables[k]);
  std::this_thread::sleep_for(50ms);  // a completion would have run by now
  EXPECT_EQ(countCalls("dl620.Initiate(1, callback)"), 0u);
}

TEST_F(DL620Test, SubscriptionsFollowTheCommonOneInTheirOrder) {
  make();
  bench->clearCalls();
  ASSERT_TRUE(node->openConnection());
  Lines subscriptions;
  // Opening the connection logs other calls as well; only those that begin with the subscribe
  // prefix are kept, in the order they were made.
  for (const auto& call : bench->calls())
    if (call.rfind("dl620.Subscribe(", 0) == 0) subscriptions.push_back(call);
  EXPECT_EQ(subscriptions,
            (Lines{"dl620.Subscribe(dl620, 121, -1)", "dl620.Subscribe(dl620, 144, 100)", "dl620.Subscribe(dl620, 145, -1)",
                   "dl620.Subscribe(dl620, 150, -1)", "dl620.Subscribe(dl620, 147, -1)",
                   "dl620.Subscribe(dl620, 148, -1)", "dl620.Subscribe(dl620, 149, -1)",
                   "dl620.Subscribe(dl620, 146, -1)"}));
}

TEST_F(DL620Test, TheSimulatedDL620CountsAtItsRatesAndFollowsWhatItIsSent) {
  // The simulation and its rates are in place before the connection is opened, so the first
  // records the node receives already come from them.
  sim::LegacyDL620::simulate(*instrument("dl620"), {});
  instrument("dl620")->setAcquisitionPeriodMs(20);
  const double rates[] = {1000, 2000, 0, 50'000};
  for (int k = 0; k < 4; ++k)
    machine->analog().setSource("dl620/rate" + std::to_string(k + 1), std::make_shared<sim::ConstantSource>(rates[k]));
  make();
  node->rate_10.value.set(true);  // the data every 10 ms
  ASSERT_TRUE(node->openConnection());
  // The shipped configuration arrives; the node writes it back once as is.
  ASSERT_TRUE(test::wait_until([&] { return node->config_integration_time.value.get() == 1000u; }));
  ASSERT_TRUE(test::wait_until([&] { return node->max_bias_[0].value.get() == 1000 && node->period.value.get() == 1'000'000; }));
  // 1 ms of integration: rate / 1000 counts each acquisition.
  ASSERT_TRUE(test::wait_until([&] {
    return node->channel_[0].value.get() == 1 && node->channel_[1].value.get() == 2 &&
           node->channel_[2].value.get() == 0 && node->channel_[3].value.get() == 50;
  }));
  ASSERT_TRUE(test::wait_until([&] { return node->in_elapsed_time.value.get() > 0.1; }));
  EXPECT_EQ(node->state.value.get(), "ready");

  // A longer integration counts more; a bias switched on shows in the readbacks.
  node->config_integration_time.value.set(10'000);
  node->bias_[2].value.set(300.0);
  node->bias_enable_[2].value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return node->channel_[3].value.get() == 500 && node->in_integration_time.value.get() == 10'000u; }));
  ASSERT_TRUE(test::wait_until([&] { return node->bias_readback_[2].value.get() == 300.0; }));
  // Only the third channel was switched on, so the first still reads 0 V. On the third, 300 V goes
  // with a current of 3e-5 A, which is 1e-7 A per volt.
  EXPECT_DOUBLE_EQ(node->bias_readback_[0].value.get(), 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(node->bias_readback_current_[2].value.get()), 3e-5f);

  // Accumulating, the counts grow from one acquisition to the next.
  node->accumulation_mode.value.set(true);
  ASSERT_TRUE(test::wait_until([&] { return node->channel_[0].value.get() > 100; }));
  const auto before = node->channel_[0].value.get();
  ASSERT_TRUE(test::wait_until([&] { return node->channel_[0].value.get() > before; }));
  // The instrument goes on acquiring every 20 ms, so the node is unbound here, while both still
  // exist.
  node->setHardware(nullptr);
}

// The settings kept by the "session" store come back in a program started
// again over the same files, where the site has that store loaded at start.
class DL620StoreTest : public test::ClockedTest {
 protected:
  // Returns null when the XML gives no Root, which the tests check before using it. The two init
  // steps run in this order on the finished tree; each call builds a new tree over the same device
  // files.
  std::unique_ptr<Root> makeRoot() {
    FormatXML format(R"(<root name="root"><dl620 name="dl620"/></root>)");
    std::unique_ptr<Root> root(dynamic_cast<Root*>(format.flushToVertex(nullptr)));
    if (root) {
      root->init0();
      root->init1();
    }
    return root;
  }
  // The dl620 node came from the XML as a dynamic child, so it is deleted while the root it
  // belongs to is still whole.
  static void dropRoot(std::unique_ptr<Root>& root) {
    root->deleteDynamicChildren();
    root.reset();
  }
  // Holds the files that both roots of a test share. As a member of the fixture it outlives each
  // root, which is what lets the second one find what the first one stored.
  test::DeviceRoot device;
};

TEST_F(DL620StoreTest, SessionSettingsComeBackAfterARestart) {
  // Must be written before the first root is made: the session store is read at start only where
  // this setting is on.
  device.write("/root/config/admin.json", "{\n \"/admin/storage/session/initial_load_enabled\": true\n}");
  {
    auto root = makeRoot();
    ASSERT_TRUE(root);
    auto* dl620 = dynamic_cast<::DL620*>(root->findPath("/dl620"));
    ASSERT_NE(dl620, nullptr);
    // The three settings that follow belong to the "session" store; the values are exact in
    // binary, so they can be compared directly after the restart.
    dl620->lower_discriminator_[0].value.set(0.5);
    dl620->upper_discriminator_[3].value.set(4.25);
    dl620->bias_[1].value.set(250.0);
    dl620->dead_time.value.set(3);  // not stored
    // Runs the storage's work by hand, so that the values are in the files before the root goes
    // away.
    root->admin.storage.routine();
    dropRoot(root);
  }
  // A new tree that shares no objects with the first, so a value found in it can only have come
  // from the files.
  auto root = makeRoot();
  ASSERT_TRUE(root);
  auto* dl620 = dynamic_cast<::DL620*>(root->findPath("/dl620"));
  ASSERT_NE(dl620, nullptr);
  EXPECT_DOUBLE_EQ(dl620->lower_discriminator_[0].value.get(), 0.5);
  EXPECT_DOUBLE_EQ(dl620->upper_discriminator_[3].value.get(), 4.25);
  EXPECT_DOUBLE_EQ(dl620->bias_[1].value.get(), 250.0);
  // Shows the other side: a setting without a store begins unset after a restart, so the three
  // values above were really loaded and not left over.
  EXPECT_TRUE(dl620->dead_time.value.isUnset());
  dropRoot(root);
}

}  // namespace
}  // namespace legacy_test
