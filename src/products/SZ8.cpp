/*
 * Adds a converter, a bias supply and a data acquisition to the ZEK6 board and joins them. The
 * selected range's index goes out on three GPIO lines, the converter's two frequencies go to
 * timers 6 and 7 once those are ready, and the test mode drives the test current line. A change of
 * the last converter channel polls the acquisition. Pads and line directions extend what ZEK6
 * sets, and the directions are applied again when the GPIO banks are mapped. The render methods
 * build the value, link, configuration and chart views from the same channels.
 */
#include "products/SZ8.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<SZ8> SZ8_registration("sz8");

// Merging the given tree last lets the configuration replace any of these defaults.
VTree sz8_defaults(const VTree& tree) {
  return VTree()
      .set("label", "SZ8")
      .set("detail", "SZ8 Demonstration")
      .set("pruss/pru0/install/value", "sz8_pru0")
      // Acts on such a node only where a configuration declares it (the
      // converter's address with A0 high).
      .set("i2c2/sz8_high_voltage/address/value", "17")
      .merge(tree);
}

VTree sz8_bias_voltage(Vertex* product) {
  return member::tree(product, "bias_voltage", "High Voltage Bias",
                      "The high voltage power supply, which controls the bias voltage used by the integrator front "
                      "end.")
      .set("voltage_command_gain/value", "-100")
      .set("monitor_voltage_internal_gain/value", "-500")
      .set("monitor_voltage_external_installed/value", "false")
      .set("monitor_voltage_external_gain/value", "-1000")
      .set("current_limit_installed/value", "true")
      .set("current_limit_gain/value", "2000")
      .set("monitor_current_installed/value", "true")
      .set("monitor_current_gain/value", "2000");
}

constexpr int kBiasAddress = 17;

}  // namespace

SZ8::SZ8(const VTree& tree)
    : ZEK6(sz8_defaults(tree)),
      range_bit_0(gpio_1[12]),
      range_bit_1(gpio_0[26]),
      range_bit_2(gpio_0[27]),
      test_current_line(gpio_1[17]),
      pull_up_input(gpio_3[21]),
      sz8_adc(member::tree(this, "sz8_adc", "Analog_IN")),
      calibration(member::tree(this, "calibration", "Calibration").set("icon", "clean"), *this),
      bias_voltage(sz8_bias_voltage(this), i2c2, kBiasAddress, "bias", HighVoltage::kSZ8Mapping),
      sz8_data_acquisition(member::tree(this, "sz8_data_acquisition", "SZ8 Acquisition")
                               .set("config/row_capacity/value", "10000")
                               .set("hidden", "true")) {
  // One front end per channel and range option, each a child of its channel's frontend node;
  // kOptionOrder sets the order in which a channel's options are added.
  for (AnalogInIO& channel : sz8_adc.channel_)
    for (const ddc112::RangeOption& option : ddc112::kOptionOrder)
      frontends_.push_back(std::make_unique<INTFrontendIO>(
          VTree(&channel.frontend).set("name", option.name).set("label", option.label), channel));
  for (AnalogInIO& channel : sz8_adc.channel_) sz8_data_acquisition.addChannel(channel);

  // Named with the class, so these run the SZ8 versions, which call the ZEK6 ones first.
  SZ8::muxGroupA();
  SZ8::resetOutputs();
  test_current_line.command.value.set(false);

  // Each timer gets its frequency when it reports ready, and again each time it does so.
  timer_6.get(TimerModule::EVENT_READY).connect([this] { updateClockTimer(); });
  timer_7.get(TimerModule::EVENT_READY).connect([this] { updateIntegrationTimer(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  // Only the last channel triggers the poll, so a scan of all channels leads to one poll rather
  // than one per channel.
  sz8_adc.channel_[SZ8ADC::kChannels - 1].value.get(EVENT_VALUE_CHANGED).connect([this] {
    sz8_data_acquisition.poll();
  });
  // Puts the range in force on the lines now; onInitialized() repeats it once the configuration
  // has been applied.
  updateRangePins();
}

SZ8::~SZ8() = default;

// The test line is set low by the constructor and follows changes of the test mode only from here
// on.
void SZ8::onInitialized() {
  DigitalIO& test_mode = sz8_adc.external_integrators.test_mode;
  test_mode.value.get(EVENT_VALUE_CHANGED).connect([this, &test_mode] {
    test_current_line.command.value.set(test_mode.value.get());
  });
  // A range the configuration chose was applied before the board followed
  // the range: the lines take it here.
  updateRangePins();
}

// Bits 1 and 2 sit on another bank than bit 0. Any bit above 1 yields range_bit_2, so callers keep
// to 0 to 2.
GPIOModule::Channel& SZ8::rangeLine(unsigned bit) {
  switch (bit) {
    case 0:
      return range_bit_0;
    case 1:
      return range_bit_1;
    default:
      return range_bit_2;
  }
}

// ------------------------------------------------------------------ pads and lines

void SZ8::muxGroupA() {
  ZEK6::muxGroupA();
  static constexpr std::uint32_t kConverterPads[][2] = {
      {0x898, 0x4A}, {0x894, 0x4A}, {0x998, 0x2E}, {0x99C, 0x2E}, {0x9A0, 0x2E},
      {0x9A4, 0x2E}, {0x9A8, 0x4D}, {0x834, 0x2E}, {0x9AC, 0x37}};
  for (const auto& pad : kConverterPads) pin::mux(kControlModule + pad[0], pad[1]);
}

// Can run more than once: the directions are set each time, but the bank events are connected only
// on the first run.
void SZ8::resetOutputs() {
  ZEK6::resetOutputs();
  applyDirections();
  // The banks write their registers from these IOs when they map them; the
  // directions are applied again then, after whatever the mapping took.
  if (directions_subscribed_) return;
  directions_subscribed_ = true;
  // The range, test and pull-up lines lie on these three banks; a line moved to another bank needs
  // that bank listed here.
  for (GPIOModule* bank : {&gpio_0, &gpio_1, &gpio_3})
    bank->get(RegisterComponent::EVENT_REGISTERS_MAPPED).connect([this] { applyDirections(); });
}

void SZ8::applyDirections() {
  for (GPIOModule::Channel* line : {&range_bit_1, &range_bit_2, &range_bit_0, &test_current_line})
    line->output_enable.value.set(true);
  pull_up_input.output_enable.value.set(false);
}

void SZ8::resetChildOutputs() { test_current_line.command.value.set(false); }

// ------------------------------------------------------------------ converters

void SZ8::updateClockTimer() { timer_6.setFrequency(sz8_adc.external_integrators.clock_frequency.value.get()); }

void SZ8::updateIntegrationTimer() {
  timer_7.setFrequency(sz8_adc.external_integrators.integration_frequency.value.get());
}

void SZ8::updateRangePins() {
  const unsigned index = sz8_adc.external_integrators.selectedRangeIndex();
  for (unsigned bit = 0; bit < 3; ++bit) rangeLine(bit).command.value.set(((index >> bit) & 1) != 0);
}

// ------------------------------------------------------------------ pages

HTML& SZ8::renderValueHTML(HTML& element) const {
  // Hidden channels are left out here and in the chart.
  sz8_adc.adc_unit.renderPreviewHTML(element).addClass("bp5-inline");
  for (const AnalogInIO& channel : sz8_adc.channel_)
    if (!channel.hidden.get()) channel.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return element;
}

HTML& SZ8::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addChild("div");
  plot.setAttribute("path", getPath() + "/plot");
  plot.setAttribute("icon", "timeline-line-chart");
  plot.setAttribute("label", "Time Series Plot");
  renderChartsHTML(plot);
  return Device::renderLinksHTML(element);
}

HTML& SZ8::renderConfigurationHTML(HTML& element) const {
  HTML& integration = element.addSection("", "Integration Configuration", "stopwatch");
  integration.setAttribute("open", true);
  for (const IOBase* io : {static_cast<const IOBase*>(&sz8_adc.external_integrators.range),
                           static_cast<const IOBase*>(&sz8_adc.integration_frequency),
                           static_cast<const IOBase*>(&sz8_adc.sample_frequency),
                           static_cast<const IOBase*>(&sz8_adc.max_current)})
    io->renderPreviewHTML(integration).addClass("bp5-inline compact");
  sz8_adc.offset_correction.renderDetailsHTML(element);
  sz8_data_acquisition.renderDetailsHTML(element).setAttribute("style", "width: 100%");
  if (!bias_voltage.hidden.get()) bias_voltage.renderDetailsHTML(element);
  // The test mode switch appears only in develop mode.
  if (isDevelopMode()) {
    HTML& testing = element.addSection("", "Device Testing", "lab-test");
    sz8_adc.external_integrators.test_mode.renderPreviewHTML(testing).addClass("bp5-inline bp5-large compact");
  }
  return element;
}

HTML& SZ8::renderChartsHTML(HTML& element) const {
  HTML& figure = DDC112Board::addCurrentFigure(element);
  for (const AnalogInIO& channel : sz8_adc.channel_)
    if (!channel.hidden.get()) channel.renderDataSourceHTML(figure, true);
  return element;
}
