// The Hall probe on a simulated I2C bus with the simulated probe head: its
// children, its memory record read and written through the real memory
// driver, the conversions it installs, the plug-in detection, the chips'
// enabling, the analog input test, its state and its pages.
#include "products/HallProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "devices/AnalogInIO.h"
#include "devices/FrontendIO.h"
#include "devices/SimulatedI2C.h"
#include "formats/HTML.h"
#include "sim/HallProbeHead.h"
#include "support/CapturedOutput.h"
#include "support/HtmlElements.h"

namespace {

using test::named;

// The bus addresses of the probe's two chips; the transfer checks below filter by them.
constexpr std::uint32_t kProbeDigitals = 0x41;
constexpr std::uint32_t kProbeMemory = 0x53;

// The probe is given only the bus and the two inputs. The conversions it installs are read back at
// the two front ends, which hang below those inputs and are constructed before it.
struct HallProbeTest : test::SimulatedI2C {
  Component instrument{named(&root, "meter")};
  AnalogInIO field{named(&instrument, "channel_1")};
  AnalogInIO temperature{named(&instrument, "channel_2")};
  INAFrontendIO field_frontend{VTree(&field.frontend).set("name", "0"), field};
  INAFrontendIO temperature_frontend{VTree(&temperature.frontend).set("name", "0"), temperature};
  HallProbe probe{named(&instrument, "probe_a").set("label", "Probe A"), bus, field, temperature};
  // Null until plug() runs, so a test has to call plug() before it touches the head.
  std::shared_ptr<sim::HallProbeHead> head;
  // Both counters follow the driver's events. A memory that was never written raises no read event
  // and leaves reads at 0.
  int reads = 0;
  int writes = 0;

  void SetUp() override {
    SimulatedI2C::SetUp();
    // Connected before plug() opens the bus, so that the first read cannot be missed.
    probe.eeprom.get(EEPROM::EVENT_RECORD_READ).connect([this] { ++reads; });
    probe.eeprom.get(EEPROM::EVENT_RECORD_WRITTEN).connect([this] { ++writes; });
  }
  // The probe head on the bus, its memory holding the record (or never
  // written), then the tree started and the bus opened.
  void plug(std::optional<std::string> record) {
    // An absent record means a memory never written, which is not the same as a stored empty text:
    // the first raises no read event, the second does.
    sim::HallProbeHead::Options options;
    options.name = "probe_a";
    options.record = std::move(record);
    head = std::make_shared<sim::HallProbeHead>(board->analog(), options);
    sim::HallProbeHead::attach(head, simulated());
    open();
  }
  // The probe's 500 ms routine, then the bus step that does what it asked.
  void service() {
    // Two stages: the routine passes the pending request on, and the transfer happens in step().
    // Tests that need to see the state in between call the two separately.
    serviceRoutine()();
    step();
  }
  // Finds the routine by its period of 500 and priority of 5, as the three vectors run in
  // parallel. Changing either number in the probe makes this throw and fails the tests that use
  // service().
  std::function<void()>& serviceRoutine() {
    for (std::size_t i = 0; i < root.routines.size(); ++i)
      if (root.routine_periods[i] == 500 && root.routine_priorities[i] == 5) return root.routines[i];
    throw std::out_of_range("no service routine");
  }
  // A new record in the probe's memory (the chip's side), then read.
  void rewriteAndRead(const std::string& text) {
    // Goes to the chip directly, past the driver, so the probe learns of the new text only through
    // the read requested next.
    sim::HallProbeHead::storeRecord(head->memory(), text);
    probe.read_button.value.set(true);
    service();
  }
  // The transfer at 1 V is the sum of all the coefficients, which equals the slope only while the
  // others are zero, as in 0 + 2800 + 0 + 0.
  double fieldGaussPerVolt() const { return field_frontend.transducerTransfer()(1.0); }
  // The temperature input's raw ADC voltage, with a value beside it.
  void temperatureRaw(double volts) {
    // The connection check judges the raw voltage, but stays false while the temperature has no
    // value at all, so both are set.
    temperature.value.set(25.0);
    temperature.raw.value.set(volts);
  }
  std::string stored() {
    // Copies the driver's text while the lock is held, so the caller can use it after the lock is
    // released.
    std::string text;
    probe.eeprom.withLock([&text](std::string& s) { text = s; });
    return text;
  }
  // Writes of the expander's output register (pointer 1 and a byte).
  std::size_t gainWrites() {
    std::size_t count = 0;
    // A send that only selects a register carries the pointer byte alone; requiring two bytes
    // leaves just the writes.
    for (const sim::I2CTransfer& t : transfersTo(kProbeDigitals))
      if (t.kind == sim::I2CTransfer::Kind::send && t.data.size() == 2 && t.data[0] == 0x01) ++count;
    return count;
  }
};

TEST_F(HallProbeTest, ChildrenChipsAndButtons) {
  plug("{}");
  EXPECT_EQ(probe.detail.get(), "The Hall effect probe used to measure the magnetic field.");
  EXPECT_EQ(probe.icon.get(), "compass");
  EXPECT_TRUE(probe.connected.readonly.get());
  EXPECT_TRUE(probe.connected.hidden.get());
  EXPECT_EQ(probe.connected.getParent(), &probe);
  EXPECT_EQ(probe.probe_type.label.get(), "Probe Type");
  EXPECT_EQ(probe.probe_type.detail.get(), "The type of probe that is connected.");
  EXPECT_EQ(probe.probe_type.permissions.get(), "develop");
  EXPECT_EQ(probe.serial.label.get(), "Serial Number");
  EXPECT_EQ(probe.serial.detail.get(), "Serial number of the connected probe.");
  EXPECT_EQ(probe.serial.permissions.get(), "develop");

  // The chips beside the probe, under the bus, labelled after the probe.
  EXPECT_EQ(probe.digitals.getPath(), "/i2c1/probe_a_digitals");
  EXPECT_EQ(probe.digitals.address.value.get(), 0x41);
  EXPECT_EQ(probe.digitals.label.get(), "Probe A Digitals");
  // Comparing addresses proves that gain is channel 0 itself and not a copy. It is bit 0 of the
  // expander's output register, which later tests read.
  EXPECT_EQ(&probe.gain, &probe.digitals.channels[0]);
  EXPECT_EQ(probe.gain.label.get(), "Gain 4x");
  EXPECT_EQ(probe.eeprom.getPath(), "/i2c1/probe_a_eeprom");
  EXPECT_EQ(probe.eeprom.address.value.get(), 0x53);
  EXPECT_EQ(probe.eeprom.label.get(), "Probe A Memory");
  EXPECT_EQ(probe.eeprom.detail.get(), "The EEPROM used to store persistent probe data.");

  EXPECT_EQ(probe.read_button.getPath(), "/i2c1/probe_a_eeprom/read_button");
  EXPECT_EQ(probe.read_button.label.get(), "Read EEMPROM");
  EXPECT_EQ(probe.read_button.detail.get(), "Read data off the EEPROM into active memory.");
  EXPECT_EQ(probe.read_button.icon.get(), "reset");
  EXPECT_EQ(probe.read_button.permissions.get(), "develop");
  EXPECT_EQ(probe.write_button.getPath(), "/i2c1/probe_a_eeprom/write_button");
  EXPECT_EQ(probe.write_button.label.get(), "Write EEMPROM");
  EXPECT_EQ(probe.write_button.detail.get(), "Write data to the EEPROM from active memory.");
  EXPECT_EQ(probe.write_button.icon.get(), "floppy-disk");
  EXPECT_TRUE(probe.write_button.confirm.value.get());
  EXPECT_EQ(probe.write_button.permissions.get(), "develop");

  EXPECT_EQ(probe.calibration.getPath(), "/meter/probe_a/calibration");
  EXPECT_EQ(probe.calibration.label.get(), "Probe Calibration");
  EXPECT_TRUE(probe.calibration.hidden.get());
  EXPECT_EQ(probe.calibration.probe(), &probe);
  EXPECT_EQ(probe.analog_in_test.getPath(), "/meter/probe_a/analog_in_test");
  EXPECT_EQ(probe.analog_in_test.label.get(), "Analog Inputs");
  EXPECT_EQ(probe.analog_in_test.detail.get(),
            "Checks that valid data is coming into the ADC for field and temperature. Requires a probe be connected.");

  // The two chips are missing from this list because they hang below the bus, not below the probe.
  std::vector<std::string> names;
  probe.forEachChild<Node>([&names](Node* child) { names.push_back(child->getName()); });
  EXPECT_EQ(names, (std::vector<std::string>{"state", "connected", "probe_type", "serial", "calibration",
                                             "analog_in_test"}));
  // The first service asks for the record.
  EXPECT_TRUE(probe.read_requested.load());
  // plug() opens the bus without running the service routine, so the initial read request is still
  // standing and no write has been asked for.
  EXPECT_FALSE(probe.write_requested.load());
  EXPECT_NO_THROW(serviceRoutine());
}

TEST_F(HallProbeTest, AnEmptyRecordGivesTheRecordsDefaults) {
  plug("{}");
  service();
  ASSERT_EQ(reads, 1);
  // Cleared once served; otherwise each later service would read the memory again.
  EXPECT_FALSE(probe.read_requested.load());
  EXPECT_EQ(probe.serial.value.get(), "UNSERIALIZED");
  EXPECT_EQ(probe.probe_type.value.get(), "JQ5-REV0");
  // With the gain off, the 1x polynomial is the one installed.
  EXPECT_DOUBLE_EQ(fieldGaussPerVolt(), 2800.0);
  EXPECT_EQ(field_frontend.transducerUnits(), "G");
  EXPECT_EQ(temperature_frontend.transducerUnits(), "\u00b0C");
  for (double v : {0.0, 1.0, 2.5})
    EXPECT_NEAR(temperature_frontend.transducerTransfer()(v), 91.1 - 31.37 * v + 1.93 * v * v, 1e-9) << v;
  const CalibrationPoly& tempco = probe.calibration.field_tempco;
  // These differ from the construction values 0.0 and 0.000148, so reading an empty record does
  // change the calibration.
  EXPECT_EQ(tempco[0].value.get(), -0.0158);
  EXPECT_EQ(tempco[1].value.get(), -0.000135);
  EXPECT_EQ(probe.calibration.calibration_temperature.value.get(), 22.0);

  // The gain alone leaves the conversion as it was; applied, the 4x one.
  probe.gain.value.set(true);
  EXPECT_DOUBLE_EQ(fieldGaussPerVolt(), 2800.0);
  probe.applyConversions();
  EXPECT_DOUBLE_EQ(fieldGaussPerVolt(), 700.0);
  // The functors: the polynomial of the present gain after the function.
  EXPECT_DOUBLE_EQ(probe.fieldFunctor([](double v) { return v / 10.0; })(1.0), 70.0);
  // An identity front end passes 1 V straight to the temperature polynomial: 91.1 - 31.37 + 1.93 =
  // 61.66. The gain is on here and has no effect on it.
  EXPECT_NEAR(probe.temperatureFunctor([](double v) { return v; })(1.0), 61.66, 1e-9);
  // A polynomial edited later counts only from the next installation.
  probe.calibration.volt_to_field_4x[1].value.set(710.0);
  EXPECT_DOUBLE_EQ(fieldGaussPerVolt(), 700.0);
  probe.applyConversions();
  EXPECT_DOUBLE_EQ(fieldGaussPerVolt(), 710.0);
}

TEST_F(HallProbeTest, AMemoryNeverWrittenGivesNoRecord) {
  plug(std::nullopt);
  service();
  // No event means that nothing downstream runs: no defaults are taken and no conversion is
  // installed.
  EXPECT_EQ(reads, 0);
  EXPECT_TRUE(probe.serial.isEmpty());
  EXPECT_TRUE(probe.probe_type.isEmpty());
  // The construction values are still there; had the record's defaults been taken, this would be
  // -0.0158.
  EXPECT_EQ(probe.calibration.field_tempco[0].value.get(), 0.0);
  EXPECT_EQ(probe.calibration.field_tempco[1].value.get(), 0.000148);
  // No conversion installed: the front ends still read volts.
  EXPECT_EQ(field_frontend.transducerUnits(), "V");
  EXPECT_EQ(temperature_frontend.transducerUnits(), "V");
}

TEST_F(HallProbeTest, ARecordThatIsNoJsonObjectChangesNothing) {
  // All three values differ from the record's defaults, so a rejected text that wrongly fell back
  // to them would show up below.
  plug(R"({"serial":"HP-7","type":"JQ5-REV2","f1_1x_1":2810})");
  service();
  ASSERT_EQ(probe.serial.value.get(), "HP-7");
  ASSERT_DOUBLE_EQ(fieldGaussPerVolt(), 2810.0);
  const std::uint64_t stamp = probe.serial.value.timestamp();
  // In turn: no JSON at all, a valid object with text after it, an array, a bare number and an
  // empty text.
  for (const char* text : {"not json", R"({"serial":"X"} trailing)", R"(["serial","X"])", "42", ""}) {
    SCOPED_TRACE(text);
    const int before = reads;
    rewriteAndRead(text);
    // The event reports that a text was read, not that it was accepted, so it comes for rejected
    // records too.
    EXPECT_EQ(reads, before + 1);
    EXPECT_EQ(probe.serial.value.get(), "HP-7");
    EXPECT_EQ(probe.probe_type.value.get(), "JQ5-REV2");
    EXPECT_EQ(probe.calibration.volt_to_field_1x[1].value.get(), 2810.0);
    // The stamp has to stay as well: a rejected record writes nothing, not even an equal value.
    EXPECT_EQ(probe.serial.value.timestamp(), stamp);
  }
  // Any key order, unknown keys ignored, integers taken as numbers.
  rewriteAndRead(R"({"extra":[1,2],"f1_1x_1":2790,"type":"JQ5-REV3","serial":"HP-8"})");
  EXPECT_EQ(probe.serial.value.get(), "HP-8");
  EXPECT_EQ(probe.probe_type.value.get(), "JQ5-REV3");
  EXPECT_DOUBLE_EQ(fieldGaussPerVolt(), 2790.0);
}

TEST_F(HallProbeTest, AKeyOfTheWrongKindTakesItsDefaultAndALaterWriteReplacesTheRecord) {
  plug(R"({"serial":5,"type":"JQ5-REV1","t1_0":"warm","f1_1x_1":3000})");
  // Capturing starts before service(), since the complaints come while the record is being read.
  test::CapturedOutput log;
  service();
  const std::vector<std::string> messages = log.messages();
  ASSERT_EQ(reads, 1);
  // Falling back works key by key: the number 5 is refused as a serial, while the type and the
  // slope 3000 of the same record are still taken.
  EXPECT_EQ(probe.serial.value.get(), "UNSERIALIZED");
  EXPECT_EQ(probe.probe_type.value.get(), "JQ5-REV1");
  EXPECT_EQ(probe.calibration.volt_to_temperature[0].value.get(), 91.1);
  EXPECT_DOUBLE_EQ(fieldGaussPerVolt(), 3000.0);
  std::size_t errors = 0;
  for (const std::string& m : messages)
    if (m.rfind("Error: ", 0) == 0) ++errors;
  // Exactly two, although most keys are missing from this record: a missing key takes its default
  // silently, and only one of the wrong kind is reported.
  EXPECT_EQ(errors, 2u) << log.text();
  EXPECT_TRUE(test::in_order(
      messages, {"Error: /meter/probe_a: the probe memory's \"serial\" is not a text; \"UNSERIALIZED\" is taken",
                 "Error: /meter/probe_a: the probe memory's \"t1_0\" is not a number; 91.1 is taken"}))
      << log.text();

  probe.serial.value.set("HP-9");
  probe.write_button.value.set(true);
  service();
  EXPECT_EQ(writes, 1);
  EXPECT_FALSE(probe.write_requested.load());
  // Changed again after the write, so the "HP-9" expected below can only come from the chip.
  probe.serial.value.set("changed here");
  probe.read_button.value.set(true);
  service();
  EXPECT_EQ(probe.serial.value.get(), "HP-9");
}

TEST_F(HallProbeTest, WrittenRecordsAreCompactWithTheirKeysInByteOrder) {
  plug("{}");
  service();
  probe.calibration.volt_to_field_4x[1].value.set(701.25);
  // Small enough to be written with an exponent, as 1e-07 in the expected text.
  probe.calibration.field_tempco[3].value.set(1e-7);
  probe.write_button.value.set(true);
  service();
  ASSERT_EQ(writes, 1);
  const std::string text = stored();
  // Digits sort before letters, so f1_1x and f1_4x come before f1_tc. Whole numbers keep their
  // ".0", and values still at their defaults are written too, so the record is complete.
  EXPECT_EQ(text,
            R"({"cal_temp":22.0,"f1_1x_0":0.0,"f1_1x_1":2800.0,"f1_1x_2":0.0,"f1_1x_3":0.0,)"
            R"("f1_4x_0":0.0,"f1_4x_1":701.25,"f1_4x_2":0.0,"f1_4x_3":0.0,)"
            R"("f1_tc_0":-0.0158,"f1_tc_1":-0.000135,"f1_tc_2":0.0,"f1_tc_3":1e-07,)"
            R"("serial":"UNSERIALIZED","t1_0":91.1,"t1_1":-31.37,"t1_2":1.93,"t1_3":0.0,"type":"JQ5-REV0"})");
  // Read back from the chip, the record gives the same values.
  probe.calibration.volt_to_field_4x[1].value.set(0.0);
  // The coefficient was just set to 0.0, so getting 701.25 back shows that it came from the
  // memory.
  probe.read_button.value.set(true);
  service();
  EXPECT_EQ(probe.calibration.volt_to_field_4x[1].value.get(), 701.25);
  EXPECT_EQ(stored(), text);

  // A write while the memory is disabled is dropped, and the request cleared.
  probe.eeprom.enabled.value.set(false);
  probe.serial.value.set("HP-10");
  probe.write_button.value.set(true);
  service();
  EXPECT_FALSE(probe.write_requested.load());
  probe.eeprom.enabled.value.set(true);
  // Two steps with the memory enabled again give a delayed write the chance to appear; none may.
  step();
  step();
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(stored(), text);
}

TEST_F(HallProbeTest, ConnectedWhileTheRawTemperatureVoltageLiesInsideTheWindow) {
  plug("{}");
  EXPECT_FALSE(probe.connected.value.get());
  probe.updateConnected();
  EXPECT_FALSE(probe.connected.value.get()) << "no temperature value yet";
  struct Case {
    double volts;
    bool connected;
  };
  // Both ends of the window are excluded: 0.1 and 10.0 count as disconnected, 0.1001 and 9.999 as
  // connected.
  const Case cases[] = {{0.0, false},  {0.1, false}, {0.1001, true}, {2.5, true},
                        {9.999, true}, {10.0, false}, {11.0, false}, {-5.0, false}};
  for (const Case& c : cases) {
    temperatureRaw(c.volts);
    probe.updateConnected();
    // Checked before onEvaluate(), because updateConnected() alone has to settle it.
    EXPECT_EQ(probe.connected.value.get(), c.connected) << c.volts;
    // The state follows at the evaluation.
    probe.onEvaluate();
    EXPECT_EQ(probe.state.value.get(), c.connected ? "connected" : "disconnected") << c.volts;
    EXPECT_EQ(probe.state.color.get(), c.connected ? "green" : "red") << c.volts;
  }
}

TEST_F(HallProbeTest, PluggingInReadsTheRecordOnceAndRewritesTheGainOnce) {
  plug("{}");
  service();
  ASSERT_EQ(reads, 1);
  // Starts from a disconnected probe, so that 2.5 V below is a real change from out to in. The
  // record was already read once by service().
  temperatureRaw(0.0);
  probe.evaluate();
  step();
  // Forgets the transfers so far, so gainWrites() counts only what plugging in causes.
  simulated().clearTransfers();

  temperatureRaw(2.5);
  // The evaluation notices the change and asks for the read and the gain; step() then carries out
  // both.
  probe.evaluate();
  EXPECT_TRUE(probe.connected.value.get());
  EXPECT_EQ(probe.state.value.get(), "connected");
  step();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(gainWrites(), 1u);
  // Bit 0 of the chip's output register has to match the gain the probe holds.
  EXPECT_EQ(head->expander().reg(1) & 1, probe.gain.value.get() ? 1 : 0);
  // Staying plugged in reads nothing more.
  temperatureRaw(2.4);
  // 2.4 V is still inside the window, so connected does not change and nothing is requested.
  probe.evaluate();
  step();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(gainWrites(), 1u);
  // Pulled out: nothing but the state.
  temperatureRaw(0.0);
  probe.evaluate();
  step();
  EXPECT_EQ(probe.state.value.get(), "disconnected");
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(gainWrites(), 1u);
}

TEST_F(HallProbeTest, DisabledChipsMakeNoTransferAndEnablingRewritesTheUnchangedGain) {
  plug("{}");
  service();
  // Brings the chip's bit to 1 first, so a write that slips through while disabled would be seen
  // as a 0.
  probe.gain.value.set(true);
  step();
  ASSERT_EQ(head->expander().reg(1) & 1, 1);

  probe.disable();
  EXPECT_FALSE(probe.digitals.enabled.value.get());
  EXPECT_FALSE(probe.eeprom.enabled.value.get());
  simulated().clearTransfers();
  probe.read_button.value.set(true);
  // Called without service(), to keep the request apart from the two bus steps that could act on
  // it.
  serviceRoutine()();
  probe.gain.value.set(false);
  step();
  step();
  EXPECT_TRUE(transfersTo(kProbeDigitals).empty());
  EXPECT_TRUE(transfersTo(kProbeMemory).empty());
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(head->expander().reg(1) & 1, 1) << "the gain waits";

  // Enabled, the waiting requests go through; the gain is written as it is.
  probe.gain.value.set(true);
  // The gain is back at true and the chip already holds 1, so a write made only on a difference
  // would send nothing. The single write counted below shows that enabling writes the register
  // regardless.
  probe.enable();
  EXPECT_TRUE(probe.digitals.enabled.value.get());
  EXPECT_TRUE(probe.eeprom.enabled.value.get());
  // Rewriting the register must not leave the gain itself switched.
  EXPECT_TRUE(probe.gain.value.get());
  step();
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(gainWrites(), 1u);
  EXPECT_EQ(head->expander().reg(1) & 1, 1);
  // Enabling again asks for another read and writes the register again.
  simulated().clearTransfers();
  // enable() on an enabled probe still acts: each call costs one read of the record and one write
  // of the register.
  probe.enable();
  step();
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(gainWrites(), 1u);
}

TEST_F(HallProbeTest, TheAnalogInputTestNeedsAProbeAndNonZeroInputs) {
  plug("{}");
  // raw decides whether the probe counts as connected, the two values are what the check inspects,
  // and statement is the source text it reports on failure.
  struct Case {
    const char* what;
    double raw, field_value, temperature_value;
    const char* state;
    const char* message;
    const char* statement;
  };
  // Each row passes the checks of the rows before it and fails at the next: connection, then
  // field, then temperature. The first row has good values in both inputs, so only the connection
  // can fail it.
  const Case cases[] = {
      {"no probe, whatever the inputs read", 0.0, 12.5, 25.0, "fail", "Probe disconnected", "connected.get()"},
      {"a probe with a zero field", 2.5, 0.0, 25.0, "fail", "Field data is all zeros", "field.get() != 0.0"},
      {"a probe with a zero temperature", 2.5, 12.5, 0.0, "fail", "Temperature data is all zeros",
       "temperature.get() != 0.0"},
      {"a probe with both inputs reading", 2.5, 12.5, 25.0, "pass", "Test passed.", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    temperature.raw.value.set(c.raw);
    temperature.value.set(c.temperature_value);
    field.value.set(c.field_value);
    // Brings connected up to date with this row's raw voltage before the check reads it.
    probe.updateConnected();
    ASSERT_TRUE(run(probe.analog_in_test));
    EXPECT_EQ(probe.analog_in_test.state.value.get(), c.state);
    EXPECT_EQ(probe.analog_in_test.message.value.get(), c.message);
    // The statement and file are compared only for failing rows, since a pass has no failed
    // statement to name.
    if (std::string(c.state) == "fail") {
      EXPECT_EQ(probe.analog_in_test.code_statement.value.get(), c.statement);
      EXPECT_EQ(probe.analog_in_test.code_file.value.get(), "hall_probe");
    }
  }
}

TEST_F(HallProbeTest, SummaryAndContent) {
  plug("{}");
  HTML summary_parent;
  // The returned element is a reference, so summary_parent is kept alive beside it.
  HTML& summary = probe.renderSummaryHTML(summary_parent, "Probe A");
  std::vector<std::string> paths;
  test::collect_paths(summary, paths);
  const auto type_at = std::find(paths.begin(), paths.end(), probe.probe_type.getPath());
  const auto serial_at = std::find(paths.begin(), paths.end(), probe.serial.getPath());
  ASSERT_NE(type_at, paths.end());
  // Needed before the comparison below: a missing serial would be paths.end(), and the type would
  // then count as standing before it.
  ASSERT_NE(serial_at, paths.end());
  EXPECT_LT(type_at, serial_at);
  EXPECT_NE(test::written(summary).find("x-compact"), std::string::npos);

  // The administration starts in develop mode; outside it the content is the two inputs.
  root.admin.mode.value.set("product");
  HTML content;
  probe.renderContentHTML(content);
  // An ASSERT, as the children are taken by index right after.
  ASSERT_EQ(content.childCount(), 2u);
  EXPECT_NE(test::attr(content.child(0), "class").find("bp5-inline"), std::string::npos);
  EXPECT_NE(test::written(content.child(0)).find(field.getPath()), std::string::npos);
  EXPECT_NE(test::attr(content.child(1), "class").find("bp5-inline compact"), std::string::npos);
  EXPECT_NE(test::written(content.child(1)).find(temperature.getPath()), std::string::npos);

  root.admin.mode.value.set("develop");
  // A fresh element, because rendering adds to the one it is given: reusing content would hold 2 +
  // 4 = 6 children. In develop mode the calibration and the memory follow the two inputs.
  HTML develop;
  probe.renderContentHTML(develop);
  ASSERT_EQ(develop.childCount(), 4u);
  EXPECT_NE(test::written(develop.child(2)).find(probe.calibration.getPath()), std::string::npos);
  EXPECT_NE(test::written(develop.child(3)).find(probe.eeprom.getPath()), std::string::npos);
}

}  // namespace
