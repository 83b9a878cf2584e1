/*
 * Turns one channel's block of PRU shared RAM into reference voltages, bias, charge and current,
 * and sends run commands the other way. The product binds the block's address, then calls
 * process() in its poll cycle to write the averaging, read the references, regulate the bias
 * voltage and process both converters. Changes in the converters flow back through handlers set up
 * in initialize(), which combine them into the channel's own charge, time and current. setHold(),
 * setDuration() and reset() write the firmware's words and leave the RAM alone while no block is
 * bound. The remaining methods draw the channel on the local screen and in the browser.
 */
#include "products/SW63Channel.h"

#include <cmath>
#include <memory>
#include <string>

#include "core/member.h"
#include "formats/HTML.h"
#include "products/SW63.h"
#include "pru/SharedWord.h"
#include "std/logging.h"
#include "std/x2x.h"

namespace {

VTree sw63_channel_io(Vertex* owner, const char* name, const char* label, const char* units) {
  VTree tree = member::tree(owner, name, label);
  if (units) tree.set("units", units);
  return tree;
}

VTree sw63_reference(Vertex* owner, const char* name) {
  return member::tree(owner, name).set("units", "V").set("readonly", "true");
}

// Relaxed order sets no order between different words, so two values read one after the other may
// stem from different firmware updates. T has to match the width and sign of the word in the
// block.
template <typename T>
T sw63_load(std::uint8_t* ram, std::uint32_t offset) {
  return pru::shared_word<T>(ram, offset).load(std::memory_order_relaxed);
}

// T is deduced from value unless it is given, so name it when passing a literal: with a plain int,
// the one-byte hold flag would be written as four bytes and spill over what follows it.
template <typename T>
void sw63_store(std::uint8_t* ram, std::uint32_t offset, T value) {
  pru::shared_word<T>(ram, offset).store(value, std::memory_order_relaxed);
}

// A divisor of the converters: a write that is not finite and above 0 gets
// the last accepted value back.
template <typename IOType>
void sw63_divisor_guard(IOType& io) {
  // The value held at this point is stored unchecked as the first fallback, so it must already be
  // above 0. After 4 has been accepted, a write of 0 is logged and 4 is put back; that second
  // change passes the test and ends there. The shared pointer keeps the fallback alive for as long
  // as the handler exists.
  auto accepted = std::make_shared<std::atomic<double>>(io.value.get());
  io.get(EVENT_VALUE_CHANGED).connect([&io, accepted] {
    const double value = io.value.get();
    // NaN fails the first comparison; infinity passes it and needs the second.
    if (value > 0.0 && std::isfinite(value)) {
      accepted->store(value);
      return;
    }
    LOG("Error: ", io.getPath(), " refused ", value, ": it needs a finite value above 0");
    io.value.set(accepted->load());
  });
}

}  // namespace

// The lines, the DAC channel and the product temperature belong to the caller and must outlive the
// channel, which keeps references to them. The converters are created under the keys 1 and 2,
// where the product's tree has put their labels. primary and secondary get the same set of sources
// and differ in their starting mode: charge for the first, current for the second.
SW63Channel::SW63Channel(const VTree& tree, DigitalIO& capacitor_line, DigitalIO& signal_off_line,
                         DigitalIO& calibration_line, DigitalIO& hv_enable_line, AnalogIO& hv_dac,
                         AnalogIO& product_temperature)
    : Component(tree),
      capacitor_line(capacitor_line),
      signal_off_line(signal_off_line),
      calibration_line(calibration_line),
      hv_enable_line(hv_enable_line),
      hv_dac(hv_dac),
      product_temperature(product_temperature),
      converter_1(member::tree(this, "1"), capacitor_line),
      converter_2(member::tree(this, "2"), capacitor_line),
      show(member::tree(this, "show").set("value", "true")),
      bucket_min(sw63_channel_io(this, "bucket_min", nullptr, "s").set("value", "0.5")),
      averaging(member::tree(this, "averaging").set("value", "1")),
      charge_injection(sw63_channel_io(this, "charge_injection", "Inject", "pC").set("value", "0.6")),
      gnd_reference(sw63_reference(this, "gnd_reference")),
      v5_reference(sw63_reference(this, "v5_reference")),
      v15_reference(sw63_reference(this, "v15_reference")),
      bias_command(sw63_channel_io(this, "bias_command", "Bias", "V").set("value", "0")),
      bias_readback(
          sw63_channel_io(this, "bias_readback", "Bias Readback", "V").set("format", ".1f").set("readonly", "true")),
      charge(sw63_channel_io(this, "charge", nullptr, "C")
                 .set("format", "0.4s")
                 .set("readonly", "true")
                 .set("reset_button/hidden", "true")),
      integrating_time(sw63_channel_io(this, "integrating_time", nullptr, "s")
                           .set("format", "0.6f")
                           .set("readonly", "true")
                           .set("value", "0")
                           .set("reset_button/hidden", "true")),
      current(sw63_channel_io(this, "current", nullptr, "A").set("format", "0.4s").set("readonly", "true")),
      pulses(member::tree(this, "pulses").set("readonly", "true")),
      primary(member::tree(this, "primary").set("mode/value", "charge_n_c"), charge, current, pulses,
              product_temperature, bias_readback),
      secondary(member::tree(this, "secondary").set("mode/value", "current_n_a"), charge, current, pulses,
                product_temperature, bias_readback),
      zero(sw63_channel_io(this, "zero", "Zero", "A").set("value", "0").set("format", "0.4s").set("readonly", "true")),
      zero_button(member::tree(this, "zero_button", "Zero")),
      calibrate(member::tree(this, "calibrate")),
      calibrate_leak(member::tree(this, "calibrate_leak")),
      calibrate_gain(member::tree(this, "calibrate_gain")),
      expected_current(sw63_channel_io(this, "expected_current", nullptr, "nA").set("value", "25.0")) {
  // Both gains are negative, so a readback below the command moves the DAC voltage down: 100 V too
  // little gives a proportional part of -0.02. The integral may span the full -10 to 10 output,
  // since it has to hold the DAC in place once the error is gone.
  bias_loop.kp = -0.0002;
  bias_loop.ki = -0.0004;
  bias_loop.output_limits = {true, -10.0, 10.0};
  bias_loop.integral_limits = {true, -10.0, 10.0};
  sw63_divisor_guard(averaging);
  sw63_divisor_guard(bucket_min);
  zero_button.get(EVENT_IO_PRESSED).connect([this] {
    if (zero.value.get() != 0.0) clearZero();
  });
  get(EVENT_NODE_INITIALIZED).connect([this] { initialize(); });
}

SW63Channel::~SW63Channel() = default;

// Switches both lines on although SW63 configures them to start as false, then connects the
// converters to the channel totals.
void SW63Channel::initialize() {
  if (!capacitor_line.isTrue()) capacitor_line.value.set(true);
  if (!signal_off_line.isTrue()) signal_off_line.value.set(true);
  for (SW63IVC* converter : {&converter_1, &converter_2}) {
    // A change in either converter recomputes the total from both, so until the other one is
    // updated too, the sum pairs a new value with an older one. Charges and times add up.
    converter->charge.get(EVENT_VALUE_CHANGED).connect([this] {
      charge.value.setAlways(converter_1.charge.value.get() + converter_2.charge.value.get());
    });
    converter->integrating_time.get(EVENT_VALUE_CHANGED).connect([this] {
      integrating_time.value.setAlways(converter_1.integrating_time.value.get() +
                                       converter_2.integrating_time.value.get());
    });
    // The current is a mean, not a sum: 2 nA and 4 nA give 3 nA.
    converter->current.get(EVENT_VALUE_CHANGED).connect([this] {
      current.value.setAlways((converter_1.current.value.get() + converter_2.current.value.get()) * 0.5);
    });
  }
}

// Publishes the addresses with release stores, matching the acquire loads in the methods that read
// block. The first converter's words are addressed from the channel's own start.
void SW63Channel::bind(std::uint8_t* start) {
  block.store(start, std::memory_order_release);
  converter_1.block.store(start, std::memory_order_release);
  // A null start is passed on as null: with the offset added it would look like a valid address
  // and get past null checks.
  converter_2.block.store(start ? start + kConverter2 : nullptr, std::memory_order_release);
}

// Gives process() its block, or null when the parent is not an SW63 or nothing is bound yet.
std::uint8_t* SW63Channel::processedBlock() const {
  if (!dynamic_cast<const SW63*>(getParent())) return nullptr;
  return block.load(std::memory_order_acquire);
}

void SW63Channel::process() {
  std::uint8_t* ram = processedBlock();
  if (!ram) return;
  // Written in each cycle, so shared RAM that has been cleared gets the setting back on the next
  // one. Values beyond the 32-bit range are held at its ends.
  sw63_store(ram, kAveraging, x2x::saturate<std::int32_t>(averaging.value.get()));
  // Full scale 32767 stands for 10 V, so a reading of 16384 is about 5 V. The ground reading comes
  // first because the two references below are measured against it.
  const double gnd = sw63_load<std::int16_t>(ram, kGroundReference) * 10.0 / 32767.0;
  gnd_reference.value.set(gnd);
  const double v5 = sw63_load<std::int16_t>(ram, kV5Reference) * 10.0 / 32767.0 - gnd;
  v5_reference.value.set(v5);
  // The scale is 20 V here, as 15 V would not fit into 10: a reading of 24575 is about 15 V.
  const double v15 = sw63_load<std::int16_t>(ram, kV15Reference) * 20.0 / 32767.0 - gnd;
  v15_reference.value.set(v15);
  // The reading is scaled by both measured references, so they must be computed first. At exactly
  // 5 V and 15 V one count is about 0.0305 V, and 32767 comes to about 1000 V.
  bias_readback.smooth(sw63_load<std::int16_t>(ram, kBiasMonitor) * 0.00040691345967996256 * v5 * v15, 0.2);
  const double command = bias_command.value.get();
  // A command within the threshold, of either sign, puts the DAC at 0 and does not step the loop.
  // hv_enable_line is not switched here.
  if (std::fabs(command) <= kBiasThreshold)
    hv_dac.value.set(0.0);
  else
    hv_dac.value.set(bias_loop.step(command, bias_readback.value.get()));
  converter_1.process();
  converter_2.process();
}

void SW63Channel::setHold(bool flag) {
  std::uint8_t* ram = block.load(std::memory_order_acquire);
  if (!ram) return;
  // A count above 1 is cut to 1, while 0 stays 0, so a finished run is not revived by a hold.
  // Releasing the hold leaves the count alone, which is why startPause() writes a duration before
  // it releases.
  if (flag && sw63_load<std::uint32_t>(ram, kRemainingTicks) > 1) sw63_store<std::uint32_t>(ram, kRemainingTicks, 1);
  sw63_store<std::uint8_t>(ram, kHold, flag ? 1 : 0);
}

void SW63Channel::setDuration(double seconds) {
  std::uint8_t* ram = block.load(std::memory_order_acquire);
  if (!ram) return;
  // Rounds up, so a fraction of a tick is not lost from the run. Anything below 0.01 s, with 0,
  // negative values and NaN, selects the largest count instead of a run that ends at once; a
  // duration too long for 32 bits saturates to the same count.
  const std::uint32_t ticks =
      seconds >= 0.01 ? x2x::saturate<std::uint32_t>(std::ceil(seconds * kTicksPerSecond)) : 0xFFFFFFFFu;
  sw63_store<std::uint32_t>(ram, kRemainingTicks, ticks);
}

// A missing block counts as not complete, which keeps processCycle() from ending a run on it.
bool SW63Channel::isComplete() const {
  std::uint8_t* ram = block.load(std::memory_order_acquire);
  return ram && sw63_load<std::uint32_t>(ram, kRemainingTicks) == 0;
}

// Elapsed ticks count as data even while the charge is still 0. Without a block the answer is
// false, whatever charge holds.
bool SW63Channel::hasData() const {
  std::uint8_t* ram = block.load(std::memory_order_acquire);
  return ram && (charge.value.get() != 0.0 || sw63_load<std::uint32_t>(ram, kElapsedTicks) != 0);
}

// The converters are reset even when no block is bound; only the tick counter needs the RAM. The
// channel's charge is not written here but follows through the handlers from initialize().
void SW63Channel::reset() {
  if (std::uint8_t* ram = block.load(std::memory_order_acquire)) sw63_store<std::uint32_t>(ram, kElapsedTicks, 0);
  converter_1.reset();
  converter_2.reset();
}

// Skips a zero that is already 0 and so avoids a needless write, but gives an unset one its 0.
void SW63Channel::clearZero() {
  for (AnalogIO* io : {&zero, &converter_1.zero, &converter_2.zero})
    if (io->isUnset() || io->value.get() != 0.0) io->value.set(0.0);
}

// --- local display ---------------------------------------------------------------------

void SW63Channel::renderScreen(ScreenGUI& gui) {
  // The positions and sizes are fractions of this area. Columns end at 0.06, 0.68, 0.80 and 0.995,
  // and rows of 0.3233 start at 0, 0.3383 and 0.6767, so the last one ends at 1.
  gui.layoutSpace(185, [this, &gui] {
    gui.spacePush(0.0f, 0.0f, 0.06f, 1.0f);
    // The button stays on screen when the channel is hidden, as it is the way to bring it back.
    // show is read again right after it, so a press already decides what the rest of this frame
    // draws.
    if (gui.button(getLabel(), show.isTrue(), color.get())) show.toggle();
    if (!show.isTrue()) return;

    gui.spacePush(0.06f, 0.0f, 0.62f, 0.6617f);
    // The large font is for the primary value alone and has to be switched back before anything
    // else is drawn.
    gui.fontLarge();
    gui.label(ScreenGUI::formatSignificant(primary.value.get(), 4));
    gui.fontNormal();
    gui.spacePush(0.7f, 0.0f, 0.1f, 0.6617f);
    primary.renderButton(gui);
    gui.spacePush(0.06f, 0.6767f, 0.62f, 0.3233f);
    gui.label(ScreenGUI::formatSignificant(secondary.value.get(), 4));
    gui.spacePush(0.7f, 0.6767f, 0.1f, 0.3233f);
    secondary.renderButton(gui);

    gui.spacePush(0.805f, 0.0f, 0.19f, 0.3233f);
    const double command = bias_command.value.get();
    // The text shows the measured voltage, such as +300V, while the colour below follows the
    // command. Only a command that is set and exactly 0 shows the plain word.
    const std::string bias_text = !bias_command.isUnset() && command == 0.0
                                      ? std::string("Bias")
                                      : ScreenGUI::format("{:+.0f}V", bias_readback.value.get());
    if (gui.button(bias_text, std::fabs(command) >= kBiasThreshold ? "red" : "gray")) {
      bias_edit.open = true;
      bias_edit.text.clear();
      bias_edit.value = command;
    }
    // Tested apart from the button, which reports a press only once, while the popup has to be
    // drawn in each frame until it closes. The accepted voltage goes to bias_command, and
    // process() picks it up from there.
    if (bias_edit.open)
      gui.popup_float(bias_edit, "bias", "Set Bias Voltage", "{:+.0f}V",
                      [this](double volts) { bias_command.value.set(volts); });

    gui.spacePush(0.805f, 0.3383f, 0.19f, 0.3233f);
    // The text names the present state, Low for true, not the one a press leads to.
    if (gui.button(capacitor_line.isTrue() ? "Low" : "High")) capacitor_line.toggle();

    gui.spacePush(0.805f, 0.6767f, 0.19f, 0.3233f);
    // The stored zero is in amperes, so 2.5e-12 is shown as 2.5 pA.
    const std::string zero_text =
        !zero.isUnset() && zero.value.get() == 0.0
            ? std::string("Zero")
            : ScreenGUI::format("{:}pA", ScreenGUI::formatSignificant(zero.value.get() * 1e12, 3));
    // Goes through zero_button and not straight to clearZero(), so the constructor's handler
    // decides what a press does.
    if (gui.button(zero_text)) zero_button.value.set(true);
  });
}

// --- browser ---------------------------------------------------------------------------

HTML& SW63Channel::renderPreviewHTML(HTML& element) const {
  HTML& column = element.addColumn("gaps");
  // Within the page's content column, which the documentation shares.
  column.setAttribute("style", "width: 80vw; max-width: 100%;");
  HTML& values = column.addDiv("container-inline justify-end");
  charge.renderPreviewHTML(values).addClass("bp5-inline bp5-xx-large");
  // The list type is spelled out because the entries point to different classes and would not
  // deduce to one common type.
  for (const Node* node : std::initializer_list<const Node*>{&current, &bias_readback, &bias_command, &hv_enable_line})
    node->renderPreviewHTML(values).addClass("compact");
  HTML& figure = column.addChild("figure");
  figure.setAttribute("style", "height: 30vh; min-height: 10rem; width: inherit; max-width: 100%")
      .setAttribute("group", "sw63-channels")
      .setAttribute("bottom-axis-domain-max", "0")
      .setAttribute("right-axis-format", "0.3f");
  current.renderDataSourceHTML(figure, true).setAttribute("color", color.get());
  return column;
}

// Needs the product for its halt switch. With another parent, or before a block is bound, the
// element comes back unchanged.
HTML& SW63Channel::renderContentHTML(HTML& element) const {
  const auto* product = dynamic_cast<const SW63*>(getParent());
  if (!product || !block.load(std::memory_order_acquire)) return element;
  HTML& row = element.addRow("gaps align-center justify-between");
  HTML& plots = row.addColumn("gaps");
  struct Trace {
    const AnalogIO* io;
    const char* color;
  };
  struct Plot {
    const char* style;
    const char* right_axis_format;
    std::vector<Trace> traces;
  };
  // Blue is the first converter, red the second and green the combined value; for temperature,
  // green is the product's smoothed mean. The voltage plot has no combined trace.
  const Plot plot_list[] = {
      {"height: 20rem; min-width: 70vw",
       ".1s",
       {{&converter_1.current, "blue"}, {&converter_2.current, "red"}, {&current, "green"}}},
      {"height: 12rem; min-width: 70vw",
       nullptr,
       {{&converter_1.charge, "blue"}, {&converter_2.charge, "red"}, {&charge, "green"}}},
      {"height: 10rem; min-width: 70vw",
       nullptr,
       {{&converter_1.temperature, "blue"}, {&converter_2.temperature, "red"}, {&product_temperature, "green"}}},
      {"height: 10rem; min-width: 70vw", nullptr, {{&converter_1.voltage, "blue"}, {&converter_2.voltage, "red"}}},
  };
  for (const Plot& plot : plot_list) {
    HTML& line = plots.addRow("gaps align-center");
    HTML& figure = line.addChild("figure");
    figure.setAttribute("class", "grow-1")
        .setAttribute("style", plot.style)
        .setAttribute("bottom-axis-domain-mode", "fixed")
        .setAttribute("bottom-axis-domain-max", 60);
    // A null format leaves the attribute out, and the plot keeps its default axis labels.
    if (plot.right_axis_format) figure.setAttribute("right-axis-format", plot.right_axis_format);
    for (const Trace& trace : plot.traces)
      trace.io->renderDataSourceHTML(figure, true).setAttribute("color", trace.color);
    HTML& legends = line.addColumn("gaps");
    legends.setAttribute("style", "width: 14rem");
    // The legend uses the trace's own colour, so it cannot drift from the plot beside it.
    for (const Trace& trace : plot.traces) trace.io->renderValueWithColor(legends, trace.color);
  }
  HTML& settings = row.addColumn("gaps");
  settings.setAttribute("style", "width: 14rem");
  // halt belongs to the product and so holds or releases both channels, while the three lines
  // below it act on this channel alone.
  settings.addFormGroups({{&product->halt, std::nullopt},
                          {&capacitor_line, "Capacitor"},
                          {&signal_off_line, "Singal"},
                          {&calibration_line, "Calibration"}});
  settings.addHr();
  settings.addPreviews(HTML::NodeList{&charge, &integrating_time});
  settings.addHr();
  settings.addPreviews(HTML::NodeList{&calibrate, &calibrate_leak, &calibrate_gain, &expected_current});
  settings.addHr();
  settings.addPreviews(HTML::NodeList{&bucket_min, &averaging, &charge_injection});
  return element;
}
