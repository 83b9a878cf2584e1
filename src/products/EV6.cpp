/*
 * Builds the board node of a dual channel charge integrator with a digital port, a dose controller
 * and data acquisition. The constructor assembles the tree and connects handlers; the timers and
 * the controller's shared memory block are set up later, when the parts they depend on send their
 * events. From onInitialized on, a change of the second ADC channel drives updateChannelSum, which
 * publishes the sum and polls the acquisition. Modes chosen for the port's pins set the mux modes
 * of their pads, and the page methods show live and recorded data.
 */
#include "products/EV6.h"

#include <cstdio>
#include <string>

#include "core/AdminManager.h"
#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/pin.h"

namespace {

NodeFactory::Registration<EV6> EV6_registration("ev6");

// The channels' integrator ranges, in the order they are calibrated.
constexpr ddc112::RangeOption kEV6Frontends[] = {{"range_1", "12pF"}, {"range_7", "87pF"}, {"range_0", "1000pF"}};

// The process signals that the port's pins do not offer on this board.
constexpr const char* kHiddenSignals[] = {"in_gate",        "in_safety",         "in_point_start",
                                          "out_point_started", "out_point_done", "out_q_pulse",
                                          "out_beam_intensity", "out_beam_shutoff"};

// Fixed pads of the start pass, in the order they are written: the DDC112's
// control and data lines, the timer outputs and the PRU's inputs.
constexpr std::uint32_t kFixedPads[][2] = {
    {0x44E10874, 0x2F}, {0x44E10878, 0x2F}, {0x44E10870, 0x2F}, {0x44E10844, 0x2F},
    {0x44E10890, 0x4A}, {0x44E1089C, 0x4A}, {0x44E10998, 0x2F}, {0x44E1099C, 0x2E},
    {0x44E109AC, 0x2E}, {0x44E10990, 0x4D}, {0x44E10994, 0x4D}};

VTree ev6_defaults(const VTree& tree) {
  return VTree()
      .set("label", "EV6")
      .set("detail", "Dual Channel Charge Integrator")
      .set("pruss/pru0/install/value", "ev6_pru0")
      .set("pwm_0/hidden", "false")
      .set("pwm_1/hidden", "false")
      .merge(tree);
}

VTree ev6_expansion(Vertex* board) {
  VTree tree = member::tree(board, "digital_expansion");
  const char* pwm_labels[] = {"PWM 0 A Output", "PWM 0 B Output", "PWM 1 A Output", "PWM 1 B Output"};
  const char* pins[] = {"d1", "d2", "d3", "d4"};
  for (unsigned i = 0; i < 4; ++i) {
    const std::string pin = pins[i];
    // The first three pins get PRU GPIO indices 4, 5 and 6. The fourth, i = 3, gets none, and its
    // PRU output mode and whole process signal group are hidden below.
    if (i < 3) tree.set(pin + "/pru_gpio_index/value", std::to_string(4 + i));
    tree.set(pin + "/mode/pwm/hidden", "false");
    tree.set(pin + "/mode/pwm/label", pwm_labels[i]);
    tree.set(pin + "/mode/pru_input/hidden", "true");
    if (i < 3) {
      for (const char* signal : kHiddenSignals) tree.set(pin + "/process_signal/" + signal + "/hidden", "true");
    } else {
      tree.set(pin + "/mode/pru_output/hidden", "true");
      tree.set(pin + "/process_signal/hidden", "true");
    }
  }
  return tree;
}

// The address is stored as decimal text, so 0x44E10950 becomes 1155598672. Callers pass the pad's
// full address, not one relative to the control module.
VTree ev6_pad(Vertex* owner, const char* name, std::uint32_t address) {
  return member::tree(owner, name).set("register_offset/value", std::to_string(address));
}

VTree ev6_tooltip(Vertex* board, const char* name) {
  return member::tree(board, name).set("time_unit/value", "µs").set("x_axis_lines_disabled/value", "false");
}

bool selected(const HardDigitalIO& owner, const char* option) { return owner.mode.value.get() == option; }

// Writes a text attribute only when it changes.
template <typename F>
void set_text(F& field, const std::string& text) {
  // An unset field is written whatever the text; an equal text is skipped, which spares listeners
  // a needless change.
  if (field.isUnset() || field.get() != text) field.set(text);
}

}  // namespace

EV6::EV6(const VTree& tree)
    : AM335X(ev6_defaults(tree)),
      led_driver(member::tree(&i2c2, "led_driver").set("address/value", "3")),
      adc(member::tree(this, "adc", "Analog_IN")),
      channel_sum(member::tree(&adc, "channel_sum", "Channel Sum", "The sum of all input channels.")
                      .set("color", "white")
                      .set("overrange/hidden", "false")
                      .set("readonly", "true")),
      calibration(member::tree(this, "calibration", "Calibration").set("icon", "clean"), *this),
      digital_expansion(ev6_expansion(this), gpio_0[2], gpio_0[3], gpio_1[18], gpio_1[19], i2c2),
      d1_gpio(ev6_pad(&digital_expansion.d1, "d1_gpio", 0x44E10950)),
      d1_aux1(ev6_pad(&digital_expansion.d1, "d1_aux1", 0x44E10964)),
      d1_aux2(ev6_pad(&digital_expansion.d1, "d1_aux2", 0x44E109A0)),
      d1_aux3(ev6_pad(&digital_expansion.d1, "d1_aux3", 0x44E10980)),
      d2_gpio(ev6_pad(&digital_expansion.d2, "d2_gpio", 0x44E10954)),
      d2_aux1(ev6_pad(&digital_expansion.d2, "d2_aux1", 0x44E10984)),
      d2_aux2(ev6_pad(&digital_expansion.d2, "d2_aux2", 0x44E109A4)),
      d3_gpio(ev6_pad(&digital_expansion.d3, "d3_gpio", 0x44E10848)),
      d3_aux1(ev6_pad(&digital_expansion.d3, "d3_aux1", 0x44E109B4)),
      d3_aux2(ev6_pad(&digital_expansion.d3, "d3_aux2", 0x44E109A8)),
      d3_aux3(ev6_pad(&digital_expansion.d3, "d3_aux3", 0x44E10958)),
      d4_gpio(ev6_pad(&digital_expansion.d4, "d4_gpio", 0x44E1084C)),
      d4_aux1(ev6_pad(&digital_expansion.d4, "d4_aux1", 0x44E1095C)),
      figure_tooltip(ev6_tooltip(this, "figure_tooltip")),
      table_figure_tooltip(ev6_tooltip(this, "table_figure_tooltip")),
      control_point_table(member::tree(this, "control_point_table", "Control Point Table")),
      ev6_dose_controller(VTree(this), *admin, control_point_table, adc.channel_[0], channel_sum, *this),
      data_acquisition_interlock(
          member::tree(&admin->permission.protected_.write_permit, "data_acquisition_interlock",
                       "Data Acquisition Interlock", "The Data Acquisition must not be collecting in order to write."),
          [this] {
            // An active flag without a value counts as not collecting, so the condition is true
            // only while the flag is set and true.
            const DigitalIO& active = adc.data_acquisition.active;
            return !active.value.isUnset() && active.value.get();
          },
          InterlockIO::Observed{adc.data_acquisition.active}) {
  // Stored channel by channel with three ranges each, so range_7 of channel 1 is at index 4. The
  // vector owns the frontends, and holding them by unique_ptr keeps their addresses fixed while it
  // grows.
  for (DDC112AnalogInIO& channel : adc.channel_)
    for (const ddc112::RangeOption& option : kEV6Frontends)
      frontends_.push_back(std::make_unique<INTFrontendIO>(
          VTree(&channel.frontend).set("name", option.name).set("label", option.label), channel));
  subscribePadRules();
  // The frequencies are written when a timer reports ready, and again if it does so later, so a
  // restarted timer gets its setting back.
  timer_4.get(TimerModule::EVENT_READY).connect([this] { updateClockTimer(); });
  timer_5.get(TimerModule::EVENT_READY).connect([this] { updateIntegrationTimer(); });
  // The controller's block lies in shared RAM, so it is attached after the clear; anything written
  // there earlier would be wiped.
  pruss.get(PRUICSS::EVENT_SHARED_RAM_CLEARED).connect([this] { attachControllerBlock(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

EV6::~EV6() = default;

void EV6::onInitialized() {
  adc.data_acquisition.addChannel(channel_sum);
  adc.external_integrators.test_mode.value.get(EVENT_VALUE_CHANGED).connect([this] {
    testLine().command.value.set(adc.external_integrators.test_mode.value.get());
  });
  // The handler is connected and its method then called once, because a value that is already in
  // place raises no change by itself. The same pattern follows for the period and the table
  // tooltip.
  adc.adc_unit.value.get(EVENT_VALUE_CHANGED).connect([this] { updateUnits(); });
  updateUnits();
  adc.sample_frequency.value.get(EVENT_VALUE_CHANGED).connect([this] { updatePeriod(); });
  updatePeriod();
  // Only the second channel triggers the sum, which avoids a sum of one new and one old reading as
  // long as channel 0 is updated first.
  adc.channel_[1].value.get(EVENT_VALUE_CHANGED).connect([this] { updateChannelSum(); });
  adc.data_acquisition.get(TableWindowAcquisition::kAcquisitionStarted).connect([this] { updateTableTooltip(); });
  updateTableTooltip();
  writeRangePins();
}

// Maps a bit of the range code to its output line. Bit 2 falls under default, and so would a
// higher number, so callers must keep to 0 to 2.
GPIOModule::Channel& EV6::rangeLine(unsigned bit) {
  switch (bit) {
    case 0:
      return gpio_0[31];
    case 1:
      return gpio_1[28];
    default:
      return gpio_0[30];
  }
}

void EV6::updateClockTimer() { timer_4.setFrequency(adc.external_integrators.clock_frequency.value.get()); }

void EV6::updateIntegrationTimer() {
  // The timer runs at half the integration frequency, so one timer period spans two integrations:
  // 1000 Hz gives 500 Hz.
  timer_5.setFrequency(0.5 * adc.external_integrators.integration_frequency.value.get());
}

void EV6::writeRangePins() {
  const unsigned code = adc.external_integrators.selectedRangeIndex();
  // Code 5 is binary 101, so the lines of bits 0 and 2 go high and that of bit 1 low. Higher bits
  // are not written, so the code must lie in 0 to 7.
  for (unsigned bit = 0; bit < 3; ++bit) rangeLine(bit).command.value.set(((code >> bit) & 1) != 0);
}

void EV6::updateChannelSum() {
  const DDC112AnalogInIO& first = adc.channel_[0];
  const DDC112AnalogInIO& second = adc.channel_[1];
  // The sum and its overrange flag carry the second channel's timestamp, so they line up with the
  // reading that triggered them.
  const std::uint64_t time = second.value.timestamp();
  channel_sum.value.setAlwaysAt(first.value.get() + second.value.get(), time);
  // One channel over range is enough to mark the sum, since the sum contains its reading.
  const bool over = first.overrange.value.get() || second.overrange.value.get();
  if (channel_sum.overrange.value.isUnset() || channel_sum.overrange.value.get() != over)
    channel_sum.overrange.value.setAlwaysAt(over, time);
  // Polled last, so the acquisition finds the new sum and flag in place.
  adc.data_acquisition.poll();
}

// Leaves table_figure_tooltip alone, because that one describes recorded data.
void EV6::updateUnits() {
  const std::string unit = adc.adc_unit.getSelectedLabel();
  set_text(channel_sum.units, unit);
  set_text(figure_tooltip.value_unit.value, unit);
}

namespace {

std::string period_text(double period) {
  char text[64];
  // Prints six digits after the point, so 0.001 becomes 0.001000. A longer text would be cut at 63
  // characters and still be terminated.
  std::snprintf(text, sizeof text, "%f", period);
  return text;
}

}  // namespace

// Triggered by sample_frequency but reads sample_period, so the period must already follow the new
// frequency when the event arrives.
void EV6::updatePeriod() { set_text(figure_tooltip.period.value, period_text(adc.sample_period.value.get())); }

void EV6::updateTableTooltip() {
  // Taken at initialization and at each acquisition start, so the recorded data keep the unit and
  // period they began with while figure_tooltip follows live changes.
  set_text(table_figure_tooltip.value_unit.value, adc.adc_unit.getSelectedLabel());
  set_text(table_figure_tooltip.period.value, period_text(adc.sample_period.value.get()));
}

void EV6::attachControllerBlock() {
  // A repeated clear event returns here while the controller holds its registers, so they are not
  // attached twice.
  if (!pruss.isSharedRAMMapped() || ev6_dose_controller.registers()) return;
  // kControllerBlock is added to a typed pointer, so it counts elements of that type.
  ev6_dose_controller.attachRegisters(pruss.shared_ram.load(std::memory_order_acquire) + kControllerBlock);
}

void EV6::init1() {
  AM335X::init1();
  for (const auto& pad : kFixedPads) pin::mux(pad[0], pad[1]);
  for (GPIOModule::Channel* line : {&gpio_0[30], &gpio_0[31], &gpio_1[28], &gpio_1[17]})
    line->output_enable.value.set(true);
  gpio_3[16].output_enable.value.set(false);
}

void EV6::subscribePadRules() {
  using U8 = unsigned char;
  // A pad's mux mode follows its pin's I/O mode each time the pin applies one.
  auto rule = [](PinConfig& pad, HardDigitalIO& owner, const char* option, U8 yes, U8 no) {
    // The handler keeps references to the pad and the pin, which are members of this board, and a
    // pointer to the option text, which must therefore be a literal or live as long.
    pad.get(Events(20)).connect([&pad, &owner, option, yes, no] {
      pad.mux_mode.value.set(selected(owner, option) ? yes : no);
    });
  };
  DigitalExpansion& port = digital_expansion;
  // With d1 in "pwm" its pad gets mux mode 3, in another mode 7. On d3 and d4 the PWM function
  // sits at mode 6 instead.
  rule(d1_gpio, port.d1, "pwm", 3, 7);
  rule(d1_aux2, port.d1, "pru_output", 5, 6);
  rule(d2_gpio, port.d2, "pwm", 3, 7);
  rule(d2_aux2, port.d2, "pru_output", 5, 6);
  rule(d3_gpio, port.d3, "pwm", 6, 7);
  rule(d3_aux2, port.d3, "pru_output", 5, 6);
  // There is no "pru_output" rule for d4, in keeping with ev6_expansion, which hides that mode on
  // this pin.
  rule(d4_gpio, port.d4, "pwm", 6, 7);
}

// ------------------------------------------------------------------ pages

HTML& EV6::renderValueHTML(HTML& element) const {
  adc.renderValueHTML(element);
  channel_sum.renderPreviewHTML(element).addClass("bp5-inline bp5-large");
  return AM335X::renderValueHTML(element);
}

HTML& EV6::renderConfigurationHTML(HTML& element) const {
  adc.renderPlotArea(element);
  HTML& digital = element.addSection("", "Digital Inputs and Outputs", "segmented-control");
  digital_expansion.renderContentHTML(digital);
  renderDigitalModulesHTML(digital);
  if (isDevelopMode()) {
    HTML& testing = element.addSection("", "Testing", "lab-test");
    adc.external_integrators.test_mode.renderPreviewHTML(testing).addClass("bp5-inline bp5-large");
  }
  return element;
}

// Each link element also holds its page's content, so rendering the links renders the plot and
// acquisition pages as well.
HTML& EV6::renderLinksHTML(HTML& element) const {
  HTML& plot = element.addChild("div");
  plot.setAttribute("path", getPath() + "/plot");
  plot.setAttribute("icon", "timeline-line-chart");
  plot.setAttribute("label", "Time Series Plot");
  renderChartHTML(plot);
  HTML& acquisition = element.addChild("div");
  acquisition.setAttribute("path", getPath() + "/acquisition");
  acquisition.setAttribute("icon", "series-add");
  acquisition.setAttribute("label", "Acquisition");
  renderLayoutHTML(acquisition);
  return AM335X::renderLinksHTML(element);
}

HTML& EV6::renderChartHTML(HTML& element) const {
  HTML& figure = DDC112Board::addCurrentFigure(element);
  figure.setAttribute("tooltip-data-path", figure_tooltip.getPath());
  // The hidden flag is read at rendering time, so a later change shows only when the figure is
  // rendered again. The sum is not part of this plot.
  for (const DDC112AnalogInIO& channel : adc.channel_)
    if (!channel.hidden.get()) channel.renderPlotHTML(figure);
  return element;
}

HTML& EV6::renderTooltipChartHTML(HTML& element) const {
  // Recorded data are shown with the table tooltip and not the live one, so unit and period match
  // the acquisition.
  HTML& figure = adc.data_acquisition.renderFigureHTML(element);
  figure.setAttribute("tooltip-data-path", table_figure_tooltip.getPath());
  return element;
}

HTML& EV6::renderTableHTML(HTML& element) const {
  adc.data_acquisition.renderDataSourceHTML(element.addChild("x-table"));
  return element;
}

// Chart and table take 50% of the height each, so changing one share means changing the other.
HTML& EV6::renderLayoutHTML(HTML& element) const {
  HTML& layout = element.addColumn("gaps grow-1");
  layout.setAttribute("style", "height: 100%;");
  HTML& chart = layout.addColumn("gaps");
  chart.setAttribute("style", "height: 50%;");
  renderTooltipChartHTML(chart);
  HTML& table = layout.addColumn("gaps");
  table.setAttribute("style", "height: 50%;");
  renderTableHTML(table);
  return element;
}
