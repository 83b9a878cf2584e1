// The RU5 magnetometer with its Hall probe on the simulated AM335x: its
// children, the start passes, the ranges and units with the probe's
// conversions, the acquisition interlocks, the tooltip, the pages, and the
// probe's field read end to end through the stand-in firmware.
#include "products/RU5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Ru5Board.h"
#include "core/AdminManager.h"
#include "core/subs/JSONSubscriptionSession.h"
#include "sim/HallProbeHead.h"
#include "support/HtmlElements.h"

namespace {

// Board fixture with a simulated probe head. Tests call plug before make, so that the head is on
// the bus when the product starts, and then move the bus and the converter on with busSteps and
// convert. A setting that acts on the probe itself reaches it only with a bus step.
struct Ru5Probe : test::Ru5Board {
  std::shared_ptr<sim::HallProbeHead> head;

  // The probe head on "/dev/i2c2", its field a source of the test, its
  // temperature open (25 °C); its memory holds the record or none.
  void plug(std::optional<std::string> record = std::string("{}")) {
    sim::HallProbeHead::Options options;
    options.name = "probe_a";
    options.field = "ru5/field";
    options.hall_output = "ru5/probe";
    options.temperature_output = "ru5/in2";
    // An empty optional gives a head without a record, while the default "{}" is a record without
    // entries.
    options.record = std::move(record);
    // The fixture keeps its own reference to the head, so a test can ask the head itself, for
    // example for its gain, and not just the product's idea of it.
    head = std::make_shared<sim::HallProbeHead>(simulated->analog(), options);
    sim::HallProbeHead::attach(head, *simulated->i2cBus("/dev/i2c2"));
  }
  void field(double gauss) {
    // Replaces the source under the name the head was given in plug, so the field can be changed
    // again in the middle of a test.
    simulated->analog().setSource("ru5/field", std::make_shared<sim::ConstantSource>(gauss));
  }
  // Steps of "i2c2", as its routine runs them: the bus opens in the first
  // three, then its chips do what they were asked.
  void busSteps(int count) {
    // Four steps after make therefore open the bus and read the probe's record. Once the bus is
    // open, one step is enough to pass on a changed gain.
    for (int i = 0; i < count; ++i) product->i2c2.service();
  }
  HallProbe& probe() { return product->probe_a; }
  // Converts for a while and hands the packets over.
  void convert() {
    // Simulated time passes in two stretches with a poll after each. Tests call this twice after
    // changing the field or the range, before they read a value.
    simulated->advance(3);
    poll();
    simulated->advance(10);
    poll();
  }
  void startPermits() {
    PermissionManager& permission = root.admin.permission;
    for (PermissionPolicy* policy : {&permission.develop, &permission.protected_, &permission.prescription})
      policy->write_permit.init();
  }
  // One live-data "set" of the IO's value.
  static void set(JSONSubscriptionSession& session, const IOBase& io, const std::string& json) {
    // For the range and the text "2" in quotes this builds
    // {"event":"set","data":{"/ru5/range/value":"2"}}. The json argument goes in as it is, so
    // strings must bring their own quotes while true and false stand bare. Sent this way, a write
    // is subject to the permits.
    session.parseIncomingMessage(R"({"event":"set","data":{")" + io.getPath() + R"(/value":)" + json + "}}");
  }
};

std::vector<std::pair<std::string, std::string>> ru5_options(const SelectIO& select) {
  // Pairs of name and label in option order, hidden options included.
  std::vector<std::pair<std::string, std::string>> out;
  for (const IOBase* option : select.options()) out.emplace_back(option->getName(), option->label.get());
  return out;
}

TEST_F(Ru5Probe, ChildrenSelectsFrontEndsAndProbe) {
  plug();
  make();
  using Options = std::vector<std::pair<std::string, std::string>>;
  struct Select {
    const SelectIO* select;
    const char* label;
    const char* detail;
    const char* value;
    Options options;
  };
  const Select selects[] = {
      {&product->range, "Input Range", "The input range for the magnetic field measurement.", "0",
       Options{{"0", "28kG"}, {"1", "7kG"}, {"2", "2.8kG"}, {"3", "700G"}}},
      {&product->probe_field_units, "Magnetic Field Units", "The user selected units for magnetic field measurements.",
       "g", Options{{"g", "G"}, {"kg", "kG"}, {"mt", "mT"}, {"t", "T"}, {"v", "V"}}},
      {&product->probe_temperature_units, "Temperature Units", "The user selected units for temperature measurements.",
       "c", Options{{"f", "\u00b0F"}, {"c", "\u00b0C"}, {"k", "K"}, {"v", "V"}}},
  };
  for (const Select& s : selects) {
    SCOPED_TRACE(s.label);
    EXPECT_EQ(s.select->label.get(), s.label);
    EXPECT_EQ(s.select->detail.get(), s.detail);
    EXPECT_EQ(s.select->value.get(), s.value);
    EXPECT_EQ(s.select->store.get(), "config");
    EXPECT_EQ(s.select->permissions.get(), "protected");
    EXPECT_EQ(ru5_options(*s.select), s.options);
    for (const IOBase* option : s.select->options()) {
      // The volt options need the develop permission and the others name none of their own. The
      // range has no "v", so all of its options take the empty case.
      const bool volts = std::string(option->getName()) == "v";
      EXPECT_EQ(option->permissions.get(), volts ? "develop" : "") << option->getName();
    }
  }

  for (std::size_t i = 0; i < RU5::kFieldRanges; ++i) {
    const INAFrontendIO& frontend = *product->field_frontends[i];
    // A front end's name is its index, which is also the name of the range that selects it: range
    // "2" picks field_frontends[2].
    EXPECT_EQ(frontend.getName(), std::to_string(i));
    EXPECT_EQ(frontend.getParent(), &product->field.frontend);
    EXPECT_EQ(frontend.voltage_gain.value.get(), i >= 2 ? 10.0 : 1.0) << i;
  }
  EXPECT_EQ(product->temperature_frontend.getParent(), &product->temperature.frontend);
  EXPECT_TRUE(product->temperature_frontend.voltage_offset.hidden.get());

  HallProbe& p = probe();
  EXPECT_EQ(p.getPath(), "/ru5/probe_a");
  EXPECT_EQ(p.label.get(), "Probe");
  // Compares addresses: the probe must work on the product's own bus and ADC channels, not on
  // objects of its own.
  EXPECT_EQ(&p.bus, &product->i2c2);
  EXPECT_EQ(&p.field, &product->adc.channel_1);
  EXPECT_EQ(&p.temperature, &product->adc.channel_2);
  // The probe's two chips sit below the bus in the tree, not below the probe, so their paths start
  // with "/ru5/i2c2".
  EXPECT_EQ(p.digitals.getPath(), "/ru5/i2c2/probe_a_digitals");
  EXPECT_EQ(p.eeprom.getPath(), "/ru5/i2c2/probe_a_eeprom");

  EXPECT_EQ(product->figure_tooltip.getPath(), "/ru5/figure_tooltip");
  EXPECT_EQ(product->figure_tooltip.time_unit.value.get(), "s");
  EXPECT_FALSE(product->figure_tooltip.x_axis_lines_disabled.value.get());
  EXPECT_EQ(product->field.symbol.get(), "field");
  EXPECT_EQ(product->temperature.symbol.get(), "temperature");

  PermissionManager& permission = root.admin.permission;
  // The product holds both interlocks as members, but their parents are the write permits of the
  // two policies. This is how a running acquisition can block writes that those policies guard.
  const std::pair<InterlockIO*, PermissionPolicy*> interlocks[] = {
      {&product->protected_interlock, &permission.protected_},
      {&product->prescription_interlock, &permission.prescription}};
  for (const auto& [interlock, policy] : interlocks) {
    // It lives below the administration, which the root's passes start; this
    // fixture's root leaves them to the test.
    interlock->init();
    EXPECT_EQ(std::string(interlock->getName()), "data_acquisition_interlock");
    EXPECT_EQ(interlock->getLabel(), "Data Acquisition Interlock");
    EXPECT_EQ(interlock->detail.get(), "The Data Acquisition must not be collecting in order to write.");
    EXPECT_EQ(interlock->getParent(), &policy->write_permit);
  }
}

TEST_F(Ru5Probe, TheFirstStartPassMuxesThePadsThenEnablesTwoOutputs) {
  // The product is built by hand here, because the passes have to be run one at a time: the log is
  // cleared after init0 and read between init1 and init2.
  VTree tree;
  tree.setParent(&root);
  tree.set("name", "ru5");
  product = std::make_unique<RU5>(tree);
  product->init0();
  simulated->memory().clearWriteLog();
  product->init1();
  using Write = sim::PhysicalMemory::Write;
  // Each entry starts with the physical address and ends with the value written. The comparison
  // includes the order, so a reordered setup fails even with the same values.
  const std::vector<Write> expected = {
      {0x44E10994, 4, 0x15}, {0x44E1084C, 4, 0x2F}, {0x44E10984, 4, 0x2E}, {0x44E10990, 4, 0x0D},
      {0x44E10998, 4, 0x2E}, {0x44E1099C, 4, 0x2E}, {0x44E109A0, 4, 0x2E}, {0x44E109A8, 4, 0x2E},
      {0x44E10844, 4, 0x0F}, {0x44E109A4, 4, 0x15}, {0x44E10840, 4, 0x17}, {0x44E10830, 4, 0x16},
      {0x44E109AC, 4, 0x4D}};
  const std::vector<Write> log = simulated->memory().writeLog();
  // Collecting starts at the first expected write, so pad writes that may come before it do not
  // count.
  const auto first = std::find(log.begin(), log.end(), expected.front());
  ASSERT_NE(first, log.end());
  std::vector<Write> pads;
  auto at = first;
  // Keeps the writes to addresses from 0x44E10800 up to but not including 0x44E10A00, and stops
  // once 13 are found. Writes elsewhere in between are skipped, but a surplus pad write among them
  // would shift the list and fail.
  for (; at != log.end() && pads.size() < expected.size(); ++at)
    if (at->physical >= 0x44E10800 && at->physical < 0x44E10A00) pads.push_back(*at);
  EXPECT_EQ(pads, expected);
  // Then the output enables of GPIO bank 1; the bank writes them to its OE
  // register (at 0x134) once its registers are mapped, in the next pass.
  for (unsigned line : {16u, 18u}) EXPECT_TRUE(product->gpio_1[line].output_enable.value.get()) << line;
  product->init2();
  constexpr std::uint64_t kGpio1OutputEnable = 0x4804C134;
  // The register is written as a whole and possibly several times, so all values are collected and
  // the last one, which is in force, is checked.
  std::vector<std::uint32_t> enables;
  for (const Write& write : simulated->memory().writeLog())
    if (write.physical == kGpio1OutputEnable) enables.push_back(write.value);
  ASSERT_FALSE(enables.empty());
  EXPECT_EQ(enables.back() & ((1u << 16) | (1u << 18)), 0u) << "both lines drive";
  product->init3();
}

TEST_F(Ru5Probe, TheLastStartPassLabelsTheInputsAndTheClock) {
  plug();
  make();
  EXPECT_EQ(product->field.label.get(), "Probe Field");
  EXPECT_EQ(product->field.color.get(), "blue");
  EXPECT_EQ(product->temperature.label.get(), "Probe Temperature");
  EXPECT_EQ(product->temperature.color.get(), "red");
  EXPECT_EQ(product->temperature.format.get(), ".2f");
  EXPECT_EQ(product->conversion_clock.clock.label.get(), "Conversion Frequency");
  EXPECT_TRUE(product->conversion_clock.clock.dropdown.value.get());
}

TEST_F(Ru5Probe, EachRangeSetsFrontEndAmplifierAndProbeGainInsideOneStopAndStart) {
  plug();
  make();
  busSteps(4);  // opens the bus, reads the record {}
  // The serial takes this text once the empty record has been read, so it shows that the probe's
  // conversions are in place before the ranges are tried.
  ASSERT_EQ(probe().serial.value.get(), "UNSERIALIZED");
  // What the ADC streams while the inputs change.
  std::vector<int> ready_during;
  // The handlers note the control block's ready flag at the very moment the front end or the
  // probe's gain changes. Reading it after the range is set would show just the restarted ADC.
  product->field.frontend.value.get(EVENT_VALUE_CHANGED).connect(
      [this, &ready_during] { ready_during.push_back(inbox().control()->ready); });
  probe().gain.value.get(EVENT_VALUE_CHANGED).connect(
      [this, &ready_during] { ready_during.push_back(inbox().control()->ready); });
  struct Case {
    const char* range;
    bool amplified, gain4x;
    double gauss_per_adc_volt;
  };
  // The full range reads 2800 G per volt. The probe's 4x gain divides that to 700, the x10
  // amplifier to 280, and both together to 2800 / 40 = 70.
  const Case cases[] = {{"3", true, true, 70.0}, {"0", false, false, 2800.0}, {"2", true, false, 280.0},
                        {"1", false, true, 700.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    // Drops what the previous case recorded, so the checks below see this range change alone.
    ready_during.clear();
    product->range.value.set(c.range);
    EXPECT_EQ(product->field.frontend.value.get(), c.range);
    EXPECT_EQ(product->temperature.frontend.value.get(), "0");
    EXPECT_EQ(product->range_gain_line.command.value.get(), c.amplified);
    EXPECT_EQ(probe().gain.value.get(), c.gain4x);
    // 1 V at the ADC through the selected front end and the probe's polynomial.
    EXPECT_NEAR(product->field.getTransferFunction()(1.0), c.gauss_per_adc_volt, 1e-9);
    // Without this check the loop below would pass on an empty list, that is, if no input had been
    // reconfigured at all.
    ASSERT_FALSE(ready_during.empty());
    for (int ready : ready_during) EXPECT_EQ(ready, 0) << "reconfigured while stopped";
    EXPECT_EQ(inbox().control()->ready, 1) << "started again";
  }
}

TEST_F(Ru5Probe, TheProbesFieldAndTemperatureEndToEnd) {
  plug();
  // 2800 G at 2800 G per volt give 1 V, so the expected reading follows from the head's 1x gain
  // without any amplifier.
  field(2800.0);
  make();
  busSteps(4);
  ASSERT_EQ(probe().serial.value.get(), "UNSERIALIZED");
  convert();
  convert();
  // Range "0": 2800 G give 1 V at gain 1x, which reads 2800 G.
  EXPECT_NEAR(product->field.value.get(), 2800.0, 1.0);
  EXPECT_NEAR(product->temperature.value.get(), 25.0, 0.01);
  EXPECT_EQ(product->temperature.units.get(), "\u00b0C");

  // Range "3": 70 G at gain 4x and x10 give 1 V at the ADC, which reads 70 G.
  field(70.0);
  product->range.value.set("3");
  // The product converts with the 4x table as soon as the range is set, while the head still runs
  // at 1x until this step. Converting in between would give 70 / 2800 * 10 = 0.25 V, read as 17.5
  // G.
  busSteps(1);  // the probe's gain reaches its expander
  ASSERT_TRUE(head->gain4x());
  convert();
  convert();
  EXPECT_NEAR(product->field.value.get(), 70.0, 0.05);
  // The raw voltage is refreshed with the slow inputs, which have a poll period of their own.
  // Sleeping a little longer than that period makes the evaluation below due.
  xtime::sleep_ms(RU5ADC::kSlowPollMs + 2);
  adc().evaluateSlowInputs();
  EXPECT_NEAR(product->field.raw.value.get(), 1.0, 0.001);
  // The same field on range "1" reads the same, at a coarser resolution.
  product->range.value.set("1");
  busSteps(1);
  convert();
  convert();
  // Without the amplifier 70 G give just 0.1 V at the ADC, so a code is worth ten times as many
  // gauss as on range "3", and the tolerance is ten times as wide.
  EXPECT_NEAR(product->field.value.get(), 70.0, 0.5);
}

TEST_F(Ru5Probe, UnitsSetTheInputsUnitsTablesFormatAndTooltip) {
  plug();
  make();
  struct Case {
    const char* option;
    const char* units;
    const char* lut_units;
    const char* format;
  };
  // The table unit stays "G" for every magnetic unit and changes for volts alone, so choosing kG,
  // mT or T alters the display and not the probe's table. The list ends on the default "g", which
  // is thereby tested as a change too.
  const Case cases[] = {{"kg", "kG", "G", "+.4e"}, {"mt", "mT", "G", "+.4f"}, {"t", "T", "G", "+.4e"},
                        {"v", "V", "V", "+.4f"},   {"g", "G", "G", "+.4f"}};
  EXPECT_EQ(product->field.units.get(), "G");
  EXPECT_EQ(product->field.lut_units.value.get(), "G");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    product->probe_field_units.value.set(c.option);
    EXPECT_EQ(product->field.units.get(), c.units);
    EXPECT_EQ(product->field.lut_units.value.get(), c.lut_units);
    EXPECT_EQ(product->field.format.get(), c.format);
    EXPECT_EQ(product->figure_tooltip.value_unit.value.get(), c.units);
    EXPECT_EQ(inbox().control()->ready, 1);
  }
  // Here the table unit follows the displayed unit in each case, unlike the field's, which stays
  // in gauss. The default "c" comes last, so it is a real change.
  const std::pair<const char*, const char*> temperatures[] = {
      {"f", "\u00b0F"}, {"k", "K"}, {"v", "V"}, {"c", "\u00b0C"}};
  for (const auto& [option, units] : temperatures) {
    product->probe_temperature_units.value.set(option);
    EXPECT_EQ(product->temperature.units.get(), units);
    EXPECT_EQ(product->temperature.lut_units.value.get(), units);
  }
  // In kG the 1x polynomial's 2800 G per V read 2.8 kG per V.
  product->probe_field_units.value.set("kg");
  // The first bus steps of this test: the record has to be read before the transfer function is
  // that of the probe.
  busSteps(4);
  EXPECT_NEAR(product->field.getTransferFunction()(1.0), 2800.0, 1e-9) << "the table stays in G";
}

TEST_F(Ru5Probe, TheVoltOptionsShowOnlyInDevelopMode) {
  plug();
  make();
  // The develop policy with its permit and the mode's interlock below it: the
  // policy passes its permit's changes on to the IOs it guards.
  root.admin.permission.develop.init();
  std::vector<IOBase*> volts;
  for (SelectIO* select : {&product->probe_field_units, &product->probe_temperature_units})
    for (IOBase* option : select->options())
      if (std::string(option->getName()) == "v") volts.push_back(option);
  // One volt option from each select; with fewer, the loops below would check less than they seem
  // to.
  ASSERT_EQ(volts.size(), 2u);
  // Develop mode is entered and left twice, with both product and medical as neighbours, so the
  // options must hide again as well as appear.
  for (const char* mode : {"product", "develop", "medical", "develop", "product"}) {
    root.admin.mode.value.set(mode);
    // The permit is evaluated by hand after each mode change, so that the options' flags are up to
    // date when they are read.
    root.admin.permission.develop.write_permit.evaluate();
    const bool develop = std::string(mode) == "develop";
    for (IOBase* option : volts) {
      // Writable and hidden are opposites here: an option that the mode does not let the user
      // choose is not shown either.
      EXPECT_EQ(option->writable.get(), develop) << mode;
      EXPECT_EQ(option->hidden.get(), !develop) << mode << " " << option->getPath();
    }
  }
}

TEST_F(Ru5Probe, WhileTheAcquisitionCollectsTheRangeCannotBeWritten) {
  plug();
  make();
  startPermits();
  JSONSubscriptionSession session;
  // Discards whatever the session sends; the test looks at the values in the tree, not at the
  // replies.
  session.writer_lambda = [](StringView, bool) {};
  TableWindowAcquisition& acquisition = adc().data_acquisition;
  set(session, acquisition.start_trigger.enabled, "false");
  set(session, acquisition.collect_button, "true");
  // The start trigger was switched off first, so that the button alone starts collecting. The
  // refusals below prove nothing unless the acquisition really is active.
  ASSERT_TRUE(acquisition.active.isTrue());
  for (InterlockIO* interlock : {&product->protected_interlock, &product->prescription_interlock})
    EXPECT_TRUE(interlock->isFault()) << interlock->getPath();
  set(session, product->range, R"("2")");
  set(session, product->probe_field_units, R"("kg")");
  EXPECT_EQ(product->range.value.get(), "0") << "refused while collecting";
  EXPECT_EQ(product->probe_field_units.value.get(), "g") << "refused while collecting";

  set(session, acquisition.cancel_button, "true");
  // Once cancelled, the very same two messages get through, which shows that the interlocks
  // refused them earlier and not something in the messages.
  EXPECT_FALSE(acquisition.active.value.get());
  set(session, product->range, R"("2")");
  set(session, product->probe_field_units, R"("kg")");
  EXPECT_EQ(product->range.value.get(), "2");
  EXPECT_EQ(product->probe_field_units.value.get(), "kg");
  // An accepted write has its full effect: range "2" also switches the amplifier line on.
  EXPECT_TRUE(product->range_gain_line.command.value.get());
}

TEST_F(Ru5Probe, TheTooltipPeriodFollowsTheSampleFrequency) {
  plug();
  make();
  // The period is the inverse of the sample frequency in seconds, written with six decimals;
  // 0.000100 corresponds to 10 kHz. After the change below, 1000 Hz give 0.001000.
  EXPECT_EQ(product->figure_tooltip.period.value.get(), "0.000100");
  adc().sample_frequency.value.set(1000.0);
  ASSERT_DOUBLE_EQ(adc().sample_period.value.get(), 0.001);
  EXPECT_EQ(product->figure_tooltip.period.value.get(), "0.001000");
  // The tooltip's value is JSON text built from its settings, with the period as a string. It must
  // already hold the new period, not the one from the start.
  const std::string tooltip = product->figure_tooltip.value.get();
  EXPECT_NE(tooltip.find(R"("period":"0.001000")"), std::string::npos) << tooltip;
  EXPECT_NE(tooltip.find(R"("value_unit":"G")"), std::string::npos) << tooltip;
}

TEST_F(Ru5Probe, ThePagesShowTheSelectsTheFieldPlotAndTheProbe) {
  plug();
  make();
  HTML value;
  product->renderValueHTML(value);
  ASSERT_EQ(value.childCount(), 5u);
  // The order is part of the check: child i of the page must contain the path of entry i and carry
  // class text i.
  const IOBase* shown[] = {&product->probe_field_units, &product->probe_temperature_units, &product->range,
                           &product->field, &product->temperature};
  const char* classes[] = {"bp5-inline compact", "bp5-inline compact", "bp5-inline compact", "bp5-inline bp5-large",
                           "bp5-inline"};
  for (std::size_t i = 0; i < 5; ++i) {
    std::vector<std::string> paths;
    test::collect_paths(value.child(i), paths);
    EXPECT_NE(std::find(paths.begin(), paths.end(), shown[i]->getPath()), paths.end()) << shown[i]->getPath();
    // Looks for the text within the attribute, so an element may carry further classes.
    EXPECT_NE(test::attr(value.child(i), "class").find(classes[i]), std::string::npos) << i;
  }

  HTML links;
  product->renderLinksHTML(links);
  // More links may follow; the plot has to be the first.
  ASSERT_GE(links.childCount(), 1u);
  const HTML& plot = links.child(0);
  EXPECT_EQ(test::attr(plot, "path"), "/ru5/plot");
  EXPECT_EQ(test::attr(plot, "icon"), "timeline-line-chart");
  EXPECT_EQ(test::attr(plot, "label"), "Field Probe Plot");
  const auto figures = test::all(plot, "figure");
  ASSERT_EQ(figures.size(), 1u);
  const HTML& figure = *figures[0];
  const std::pair<const char*, const char*> attributes[] = {
      {"class", "column grow-1"},          {"line-settings-area", "false"},
      {"bottom-axis-label-visible", "true"}, {"bottom-axis-domain-mode", "fixed_soft"},
      {"bottom-axis-rounded", "true"},      {"bottom-axis-domain-min", "0"},
      {"bottom-axis-domain-max", "0.001"},  {"right-axis-label-visible", "true"},
      {"right-axis-label-text", "Magnetic Field"}, {"right-axis-format", ".4g"},
      {"right-axis-domain-mode", "fixed_soft"},    {"right-axis-padding", "80"},
      {"right-axis-domain-min", "-1"},      {"right-axis-domain-max", "1"},
      {"grid-visible-x", "true"},           {"grid-visible-y", "true"},
      {"tooltip-data-path", "/ru5/figure_tooltip"}};
  for (const auto& [name, text] : attributes) EXPECT_EQ(test::attr(figure, name), text) << name;
  // The figure must refer to the field input somewhere in its markup, since the attributes above
  // describe the axes and the tooltip but not what is plotted.
  EXPECT_NE(test::written(figure).find(product->field.getPath()), std::string::npos);

  HTML configuration;
  product->renderConfigurationHTML(configuration);
  const std::string text = test::written(configuration);
  // The members have different types, and a braced list in a range-based for needs a single one,
  // hence the casts to their common base.
  for (const Node* shown_node : {static_cast<const Node*>(&product->probe_a), static_cast<const Node*>(&adc().sample_frequency),
                                 static_cast<const Node*>(&adc().offset_correction),
                                 static_cast<const Node*>(&adc().data_acquisition), static_cast<const Node*>(&product->dac)})
    EXPECT_NE(text.find(shown_node->getPath()), std::string::npos) << shown_node->getPath();
  // The probe comes before the sampling settings. A missing sample frequency would give npos, the
  // largest position, and pass here; the loop above is what catches that.
  EXPECT_LT(text.find(product->probe_a.getPath()), text.find(adc().sample_frequency.getPath()));
}

}  // namespace
