/*
 * Controls a source measure unit over TCP by sending text commands and reading back lines. Changes
 * of the controls become commands through send, which drops them unless the link is enabled and
 * connected. Incoming bytes collect in reply_buffer_ under client_mutex_ and feed a sequence held
 * in reply_state_: greeting, measure configuration, source configuration, then readings, where
 * each accepted reading asks for the next. A change of the connected flag returns the sequence to
 * its start. The poll service watches for silence and reconnects, which also restarts a reading
 * loop that has stopped.
 */
#include "products/Keithley2450.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

#include "core/member.h"
#include "formats/HTML.h"
#include "std/fmx.h"
#include "std/logging.h"

namespace {

// Defaults come first and the configuration is merged in after them.
VTree keithley_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Keithley 2450")
      .set("icon", "dashboard")
      .set("detail", "Keithley source measure unit, model number 2450.")
      .merge(tree);
}

// The name serves three purposes: child node, value of the selection, and key into
// kKeithleyOptionLines. Rename it in all three places or the selection sends nothing.
VTree keithley_option(Vertex* select, const char* name, const char* label) {
  return member::tree(select, name, label);
}

// Create, store, query and delete work on one named list, and the query asks for its first entry.
// Of these lines the query alone prints, so handleLine has one reply to wait for after sending
// three commands.
constexpr const char* kKeithleyMeasureCreate = "smu.measure.configlist.create(\"MeasureConfig\")";
constexpr const char* kKeithleyMeasureStore = "smu.measure.configlist.store(\"MeasureConfig\")";
constexpr const char* kKeithleyMeasureQuery = "print(smu.measure.configlist.query(\"MeasureConfig\",1))";
constexpr const char* kKeithleyMeasureDelete = "smu.measure.configlist.delete(\"MeasureConfig\")";
// Same scheme as for the measure settings, under a list name of its own; sent once the measure
// reply has been parsed.
constexpr const char* kKeithleySourceCreate = "smu.source.configlist.create(\"SourceConfig\")";
constexpr const char* kKeithleySourceStore = "smu.source.configlist.store(\"SourceConfig\")";
constexpr const char* kKeithleySourceQuery = "print(smu.source.configlist.query(\"SourceConfig\",1))";
constexpr const char* kKeithleySourceDelete = "smu.source.configlist.delete(\"SourceConfig\")";
// Asks for one reading. resetInstrument also looks for this exact text among the dropped lines.
constexpr const char* kKeithleyRead = "print(smu.measure.read())";

// The line each option of a selection sends, and the units a function's
// option gives its values.
struct KeithleyOptionLine {
  // Matched against the selection's value, so it must equal the option's node name and be unique
  // in the table.
  const char* name;
  const char* line;
  // Read for the options of measure_mode and source_mode; the other selections leave it unused.
  const char* units;
};
constexpr KeithleyOptionLine kKeithleyOptionLines[] = {
    {"measure_current", "smu.measure.func = smu.FUNC_DC_CURRENT", "A"},
    {"measure_voltage", "smu.measure.func = smu.FUNC_DC_VOLTAGE", "V"},
    {"measure_autorange_off", "smu.measure.autorange = smu.OFF", ""},
    {"measure_autorange_on", "smu.measure.autorange = smu.ON", ""},
    {"source_current", "smu.source.func = smu.FUNC_DC_CURRENT", "A"},
    {"source_voltage", "smu.source.func = smu.FUNC_DC_VOLTAGE", "V"},
    {"source_autorange_off", "smu.source.autorange = smu.OFF", ""},
    {"source_autorange_on", "smu.source.autorange = smu.ON", ""},
    {"terminal_front", "smu.terminals = smu.TERMINALS_FRONT", ""},
    {"terminal_rear", "smu.terminals = smu.TERMINALS_REAR", ""},
    {"output_off", "smu.source.output = smu.OFF", ""},
    {"output_on", "smu.source.output = smu.ON", ""},
};

// The length is passed along, so the part need not end in a null character. The search is case
// sensitive, which the parsers rely on to tell the key "func" from the value FUNC_DC_VOLTAGE.
bool keithley_contains(const std::string& text, StringView part) {
  return text.find(part.data(), 0, part.size()) != std::string::npos;
}

}  // namespace

Keithley2450::Keithley2450(const VTree& tree)
    : Component(keithley_defaults(tree)),
      socket(member::tree(this, "socket")
                 .set("persistent/value", "true")
                 .set("thread_priority/value", "15")
                 .set("hidden", "true")),
      enabled(member::tree(this, "enabled", "Enabled", "Enable or disable TCP connection between Keithley and device.")
                  .set("value", "false")),
      ip(member::tree(this, "ip", "Connection IP", "IP address for the Keithley device.")
             .set("value", "192.168.10.50")
             .set("store", "config")
             .set("permissions", "protected")),
      port(member::tree(this, "port", "Port", "The port number to use for TCP communication.")
               .set("value", "23")
               .set("store", "config")
               .set("permissions", "protected")),
      poll(member::tree(this, "poll", "Poll").set("rate/value", "2")),
      measure_mode(member::tree(this, "measure_mode", "Measure", "Select Measure: Voltage, Current.")
                       .set("value", "measure_current")),
      measure_current(keithley_option(&measure_mode, "measure_current", "Current")),
      measure_voltage(keithley_option(&measure_mode, "measure_voltage", "Voltage")),
      measure_autorange(member::tree(this, "measure_autorange", "Auto range", "Auto range: OFF, ON.")
                            .set("value", "measure_autorange_on")),
      measure_autorange_off(keithley_option(&measure_autorange, "measure_autorange_off", "OFF")),
      measure_autorange_on(keithley_option(&measure_autorange, "measure_autorange_on", "ON")),
      measure_readback(member::tree(this, "measure_readback", "Measure Readback")
                           .set("value", "0")
                           .set("format", ".4~g")
                           .set("readonly", "true")),
      source_value(member::tree(this, "source_value", "Source Value").set("value", "0")),
      source_mode(member::tree(this, "source_mode", "Source", "Select Source: Voltage, Current.")
                      .set("value", "source_voltage")),
      source_current(keithley_option(&source_mode, "source_current", "Current")),
      source_voltage(keithley_option(&source_mode, "source_voltage", "Voltage")),
      source_autorange(member::tree(this, "source_autorange", "Auto range", "Auto range: OFF, ON.")
                           .set("value", "source_autorange_on")),
      source_autorange_off(keithley_option(&source_autorange, "source_autorange_off", "OFF")),
      source_autorange_on(keithley_option(&source_autorange, "source_autorange_on", "ON")),
      source_limit(member::tree(this, "source_limit", "Source Limit",
                                "The limit must be more than 0.1 \"%\" of the measurement range. If you set the "
                                "measurement range to be automatically selected, the measurement range does not "
                                "affect the limit")
                       .set("value", "0")),
      high_capacitance(member::tree(this, "high_capacitance", "High Capacitance",
                                    "Enable or disable high capacitance mode.")
                           .set("value", "false")),
      terminal(member::tree(this, "terminal", "Terminals", "FRONT/REAR TERMINALS switch.").set("value", "terminal_front")),
      terminal_front(keithley_option(&terminal, "terminal_front", "Front")),
      terminal_rear(keithley_option(&terminal, "terminal_rear", "Rear")),
      output(member::tree(this, "output", "Output", "Turns the output source on or off.").set("value", "output_off")),
      output_off(keithley_option(&output, "output_off", "Off")),
      output_on(keithley_option(&output, "output_on", "On")),
      reset_button(member::tree(this, "reset_button", "Reset",
                                "Reset many of the instrument settings to their default values")
                       .set("icon", "reset")) {
  // The watchdog runs on the poll service, apart from the socket's own receive path.
  poll.get(Service::EVENT_PROCESS).connect([this] { watchConnection(); });

  // A selection reaches the instrument whichever way it is made: a press, a
  // write of the selection's value (a browser's, a calibration step's) or
  // the read-back. A press always sends, even of the option already selected:
  // it writes the value unconditionally, and the selection's own press
  // handler (subscribed later, by the selection) then finds it equal.
  for (SelectIO* select : {&measure_mode, &measure_autorange, &source_mode, &source_autorange, &terminal, &output})
    select->value.get(EVENT_VALUE_CHANGED).connect([this, select] { sendSelection(*select); });
  // The array is local to the constructor, but the handlers copy the pointers out of it, and those
  // point at members, so nothing dangles once the constructor returns.
  const std::pair<SelectIO*, ButtonIO*> options[] = {
      {&measure_mode, &measure_current},           {&measure_mode, &measure_voltage},
      {&measure_autorange, &measure_autorange_off}, {&measure_autorange, &measure_autorange_on},
      {&source_mode, &source_current},             {&source_mode, &source_voltage},
      {&source_autorange, &source_autorange_off},   {&source_autorange, &source_autorange_on},
      {&terminal, &terminal_front},                {&terminal, &terminal_rear},
      {&output, &output_off},                      {&output, &output_on}};
  for (const auto& [select, option] : options)
    option->get(EVENT_IO_PRESSED).connect(
        [select = select, option = option] { select->value.setAlways(std::string(option->getName())); });
  // Fixed notation with 16 decimals keeps small levels intact and free of an exponent: 1e-9 goes
  // out as 0.0000000010000000.
  source_value.value.get(EVENT_VALUE_CHANGED).connect([this] {
    std::string level;
    fmx::format(level, "{:.16f}", source_value.value.get());
    send("smu.source.level = " + level);
  });
  source_limit.value.get(EVENT_VALUE_CHANGED).connect([this] { sendLimit(); });
  high_capacitance.value.get(EVENT_VALUE_CHANGED).connect([this] {
    send(high_capacitance.value.get() ? "smu.source.highc = smu.ON" : "smu.source.highc = smu.OFF");
  });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { resetInstrument(); });

  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

// The poll is stopped and joined first because its watchdog can close and reopen the socket; the
// other way round it could reconnect a socket that is already stopped. Both are joined here
// because their handlers use this object.
Keithley2450::~Keithley2450() {
  poll.Context::stop();
  poll.join();
  socket.Context::stop();
  socket.join();
}

// The connection handlers are attached here and not in the constructor, so values arriving during
// setup do not open a connection one by one. The check at the end catches a switch that is already
// on.
void Keithley2450::onInitialized() {
  socket.receiveEvent().connect([this](const TCPSocket::Bytes& bytes) { onSocketData(bytes); });
  enabled.value.get(EVENT_VALUE_CHANGED).connect([this] { onEnabled(); });
  // A new address or port reconnects at once. An explicit false blocks that; a switch without a
  // value does not.
  auto follow = [this] {
    if (!enabled.value.isUnset() && !enabled.value.get()) return;
    connect();
  };
  ip.value.get(EVENT_VALUE_CHANGED).connect(follow);
  port.value.get(EVENT_VALUE_CHANGED).connect(follow);
  // Runs on connecting and on disconnecting alike, so the first bytes of a new connection are
  // taken as the greeting and not as an answer to an old query.
  socket.connected.value.get(EVENT_VALUE_CHANGED).connect([this] { reply_state_.store(awaiting_first_reply); });
  // Enabled before these subscriptions (by the configuration, or by a
  // request that the web server took during the start): nobody heard the
  // change, so the connection is made now.
  if (enabled.isTrue()) connect();
}

void Keithley2450::onEnabled() {
  if (enabled.value.get())
    connect();
  else
    disconnect();
}

// Writes units only when they are missing or different, which spares needless change events; the
// unset test comes first so that a missing value is not read.
void Keithley2450::setUnits(IOBase& io, const char* units) {
  if (io.units.isUnset() || io.units.get() != units) io.units.set(units);
}

// Looks the selected name up in the table and sends its line; a name that is not listed sends
// nothing. The units are updated even when send drops the line, so the display follows the
// selection while disconnected.
void Keithley2450::sendSelection(const SelectIO& select) {
  const std::string selected = select.value.get();
  for (const KeithleyOptionLine& option : kKeithleyOptionLines) {
    if (selected != option.name) continue;
    send(option.line);
    if (&select == &measure_mode) setUnits(measure_readback, option.units);
    if (&select == &source_mode) {
      setUnits(source_value, option.units);
      // The limit applies to the opposite quantity: sourcing current ("A") is limited in volts,
      // sourcing voltage in amperes. strcmp is needed because comparing the pointers would not
      // compare the text.
      setUnits(source_limit, std::strcmp(option.units, "A") == 0 ? "V" : "A");
    }
    return;
  }
}

// source_mode decides which limit is addressed, and a mode without a value counts as sourcing
// voltage. With source_voltage and 0.105 the line is "smu.source.ilimit.level = 0.105000".
void Keithley2450::sendLimit() {
  std::string limit;
  fmx::format(limit, "{:.6f}", source_limit.value.get());
  const bool current = !source_mode.value.isUnset() && source_mode.value.get() == "source_current";
  send((current ? "smu.source.vlimit.level = " : "smu.source.ilimit.level = ") + limit);
}

// Returns false without queuing anything when disabled or not connected; lines refused here are
// not repeated later. The line feed is added here, so callers pass the command without one.
bool Keithley2450::send(const std::string& line) {
  if (!enabled.isTrue() || !socket.connected.isTrue()) return false;
  socket.write(line + "\n");
  return true;
}

// Neither the terminals nor the output is read back by the parsers, so both selections are put to
// front and off here; an output_on from the last connection would otherwise stay on display. If
// socket.connect throws, they are left as they were.
void Keithley2450::connect() {
  socket.connect(ip.value.get(), port.value.get());
  terminal.value.set("terminal_front");
  output.value.set("output_off");
}

// The flag goes down first: from then on send refuses new lines, so the queue cleared next is not
// filled again through it. The buffer is emptied under the lock so that half a line of the old
// connection cannot join the new one.
void Keithley2450::disconnect() {
  if (socket.connected.value.isUnset() || socket.connected.value.get()) socket.connected.value.set(false);
  socket.clearWriteQueue();
  // std::mutex is not recursive, and onSocketData holds this same lock while replies are handled,
  // so code reached from handleReply must not call disconnect.
  std::lock_guard<std::mutex> lock(client_mutex_);
  reply_buffer_.clear();
  try {
    // A failing close is logged and goes no further, so watchConnection can carry on to its
    // reconnect.
    socket.close();
  } catch (const std::exception& error) {
    LOG("Error: ", error.what(), " ", getPath());
  }
}

// Reached from the button and from the greeting. In the greeting case reply_state_ is not yet
// reading, so no extra reading is requested.
void Keithley2450::resetInstrument() {
  // Settings still waiting would otherwise go out ahead of the reset. The dropped lines are kept
  // for the check below, where the line feed is added because send queued it with the text.
  const std::vector<std::string> dropped = socket.clearWriteQueue();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  send("reset()");
  // While reading, a request still queued is the loop's only one: dropped,
  // no reply would ever ask for the next reading.
  if (reply_state_.load() == reading &&
      std::find(dropped.begin(), dropped.end(), std::string(kKeithleyRead) + "\n") != dropped.end())
    requestReading();
}

// Called once on entering the reading state and again after each accepted reading, so the
// instrument's answers set the pace. If send drops the request, the loop rests until a new
// connection starts the sequence again.
void Keithley2450::requestReading() { send(kKeithleyRead); }

// A chunk may hold part of a line or several lines, so the bytes are appended and handleReply
// decides what is complete. The lock covers the whole handling, including the commands sent from
// it.
void Keithley2450::onSocketData(const TCPSocket::Bytes& bytes) {
  std::lock_guard<std::mutex> lock(client_mutex_);
  reply_buffer_.append(bytes.begin(), bytes.end());
  handleReply();
}

void Keithley2450::handleReply() {
  if (reply_state_.load() == awaiting_first_reply) {
    // The greeting, with or without its line feed, and whatever came with it.
    reply_buffer_.clear();
    // The reset comes before the queries because it empties the write queue: called later, it
    // would throw them away. The state moves on before the query is sent, so the answer meets the
    // state that expects it.
    resetInstrument();
    reply_state_.store(awaiting_measure_config);
    send(kKeithleyMeasureCreate);
    send(kKeithleyMeasureStore);
    send(kKeithleyMeasureQuery);
    return;
  }
  std::size_t end;
  // Handles complete lines and leaves the rest: "1.2\r\n3." passes on "1.2" and keeps "3." for the
  // next chunk. The line is removed from the buffer before it is handled.
  while ((end = reply_buffer_.find('\n')) != std::string::npos) {
    std::string line = reply_buffer_.substr(0, end);
    reply_buffer_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    handleLine(line);
  }
  // Whatever remains here has no line feed; the cap keeps such input from growing without bound.
  if (reply_buffer_.size() > kReplyLimit) {
    LOG("Error: ", "Keithley reply of ", reply_buffer_.size(), " bytes without a line feed dropped");
    reply_buffer_.clear();
  }
}

void Keithley2450::handleLine(const std::string& line) {
  switch (reply_state_.load()) {
    case awaiting_measure_config:
      // Lines without "smu" are skipped and the state stays, so stray text after the greeting is
      // not parsed as the configuration.
      if (!keithley_contains(line, "smu")) return;
      parseMeasureConfig(line);
      reply_state_.store(awaiting_source_config);
      send(kKeithleySourceCreate);
      send(kKeithleySourceStore);
      send(kKeithleySourceQuery);
      return;
    case awaiting_source_config:
      parseSourceConfig(line);
      // From here the loop feeds itself: this first request leads to a reading, and that reading
      // to the next request.
      reply_state_.store(reading);
      requestReading();
      return;
    case reading:
      // A line without a decimal point (an error) ends the loop until the
      // watch reconnects.
      if (!keithley_contains(line, ".")) return;
      // Written unconditionally, so a reading equal to the last one still reaches the subscribers,
      // such as a plot.
      measure_readback.value.setAlways(leadingNumber(line));
      requestReading();
      return;
    // Covers a connection change while buffered lines are being worked off: the state is back at
    // the greeting, and the remaining lines are ignored.
    default:
      return;
  }
}

// Cuts the reply at its commas and returns the first piece containing the key; a piece is tested
// once a comma is found after it. In "smu.measure.func = smu.FUNC_DC_VOLTAGE,
// smu.measure.autorange = smu.ON, " the key "autorange" yields the second piece. When nothing
// matches, setting is left untouched.
bool Keithley2450::findSetting(const std::string& reply, StringView key, std::string& setting) {
  std::string rest = reply;
  for (;;) {
    const std::size_t comma = rest.find(',');
    if (comma == std::string::npos) return false;
    std::string candidate = rest.substr(0, comma);
    // Skips the comma and the blank after it; the minimum covers a comma at the very end.
    rest.erase(0, std::min(rest.size(), comma + 2));
    if (keithley_contains(candidate, key)) {
      setting = std::move(candidate);
      return true;
    }
  }
}

// Takes the text after "= ": "smu.source.ilimit.level = 0.105" gives 0.105, and text without an
// equals sign gives 0. The minimum matters when the sign is the last character, as substr throws
// for a start beyond the end.
double Keithley2450::settingValue(const std::string& setting) {
  const std::size_t equals = setting.find('=');
  if (equals == std::string::npos) return 0.0;
  return leadingNumber(setting.substr(std::min(setting.size(), equals + 2)));
}

// std::from_chars accepts neither leading blanks nor a plus sign, so both are stepped over first.
// It ignores the locale and stops at the first character that does not fit: "+1.5E-03 A" gives
// 0.0015. Text without a number, or a number out of range, gives 0.
double Keithley2450::leadingNumber(const std::string& text) {
  const char* begin = text.data();
  const char* end = begin + text.size();
  while (begin != end && (*begin == ' ' || *begin == '\t')) ++begin;
  if (begin != end && *begin == '+') ++begin;
  double value = 0.0;
  const auto result = std::from_chars(begin, end, value);
  return result.ec == std::errc() ? value : 0.0;
}

// Brings the controls in line with the instrument; a setting missing from the reply leaves its
// control alone. A changed control raises its event, so the matching command goes back out through
// sendSelection.
void Keithley2450::parseMeasureConfig(const std::string& reply) {
  std::string setting;
  if (findSetting(reply, "func", setting))
    measure_mode.value.set(keithley_contains(setting, "VOLTAGE") ? "measure_voltage" : "measure_current");
  if (findSetting(reply, "autorange", setting))
    measure_autorange.value.set(keithley_contains(setting, "ON") ? "measure_autorange_on" : "measure_autorange_off");
  // Removes the list once it has been read, so the create of the next connection does not meet an
  // old one.
  send(kKeithleyMeasureDelete);
}

// The function is applied before the limit because sendLimit consults source_mode: in the other
// order a changed limit could be sent under the wrong name.
void Keithley2450::parseSourceConfig(const std::string& reply) {
  std::string setting;
  if (findSetting(reply, "func", setting))
    source_mode.value.set(keithley_contains(setting, "VOLTAGE") ? "source_voltage" : "source_current");
  if (findSetting(reply, "autorange", setting))
    source_autorange.value.set(keithley_contains(setting, "ON") ? "source_autorange_on" : "source_autorange_off");
  // The reply names the limit after the quantity it limits, so both names are tried, the current
  // limit first.
  if (findSetting(reply, "ilimit", setting) || findSetting(reply, "vlimit", setting))
    source_limit.value.set(settingValue(setting));
  // The longer key is deliberate: "level" alone would also match "smu.source.ilimit.level".
  if (findSetting(reply, "source.level", setting)) source_value.value.set(settingValue(setting));
  send(kKeithleySourceDelete);
}

// Readings follow one another while all is well, so long silence means that the link or the loop
// has stalled. Just an open connection is watched; with the switch explicitly off or no connection
// there is nothing to time.
void Keithley2450::watchConnection() {
  if (!enabled.value.isUnset() && !enabled.value.get()) return;
  if (!socket.connected.isTrue()) return;
  const std::chrono::duration<double> silence = std::chrono::steady_clock::now() - socket.lastActivity();
  if (silence.count() < kSilenceSeconds) return;
  LOG("Error: ", "Keithley connection timeout, reconnecting...");
  disconnect();
  // The pause between closing and reopening holds up the poll's own processing for one second.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  try {
    connect();
  } catch (const std::exception& error) {
    LOG("Error: ", error.what(), " ", ip.value.get(), " ", getPath());
  }
}

// Tests before sleeping, so 0 ms still checks once. Time passes in steps of 10: with 25 ms the
// checks fall at 0, 10, 20 and 30, and the last one gives up.
bool Keithley2450::waitConnected(std::uint32_t ms) {
  for (std::uint32_t waited = 0;; waited += 10) {
    if (socket.connected.isTrue()) return true;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Compares the readback with the set level, which makes sense when the measured quantity is the
// one being sourced. Both values are read again on each pass, so a level changed during the wait
// counts from then on. The readback moves only while the reading loop runs.
bool Keithley2450::waitSourceTolerance(std::uint32_t ms, double percent) {
  for (std::uint32_t waited = 0;; waited += 10) {
    const double level = source_value.value.get();
    // A level of 0 has no relative tolerance: the wait runs out.
    if (level != 0.0 && std::fabs(measure_readback.value.get() - level) / level * 100.0 <= percent) return true;
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The switch is tested before the socket, so a disabled instrument shows as disabled whatever the
// connection does.
void Keithley2450::onEvaluate() {
  if (!enabled.isTrue()) {
    state.value.set("disabled");
    state.color.set("gray");
  } else if (socket.connected.isTrue()) {
    state.value.set("connected");
    state.color.set("green");
  } else {
    state.value.set("disconnected");
    state.color.set("red");
  }
}

HTML& Keithley2450::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Component::renderSummaryHTML(element, label);
  ip.renderInputHTML(summary);
  enabled.renderInputHTML(summary).addClass("x-compact");
  return summary;
}

// The compact view: a summary with the same settings block that renderContentHTML places beside
// its plot. It returns the new details element, while renderContentHTML returns the element it was
// given.
HTML& Keithley2450::renderDetailsHTML(HTML& element) const {
  HTML& details = element.addChild("details");
  renderSummaryHTML(details);
  renderSettingsHTML(details);
  return details;
}

HTML& Keithley2450::renderContentHTML(HTML& element) const {
  HTML& container = element.addDiv("container-inline justify-end");
  container.setAttribute("style", "flex-wrap: nowrap");
  HTML& plot = container.addColumn("gaps");
  HTML& figure = plot.addChild("figure");
  figure.setAttribute("class", "grow-1")
      .setAttribute("style", "min-height: 60vh; width: 55vw;")
      .setAttribute("right-axis-format", ".4~g")
      .setAttribute("right-axis-padding", "80");
  // Binds the figure to the readback, so the values stored by handleLine are what it plots.
  measure_readback.renderDataSourceHTML(figure, true);
  HTML& settings = container.addColumn("gaps");
  settings.setAttribute("style", "width: 24rem;");
  renderSettingsHTML(settings);
  return element;
}

// Shared by both views, so a control added here appears in each. Output and terminals stand
// outside the sections and stay visible when those are folded; the source section alone is marked
// open.
HTML& Keithley2450::renderSettingsHTML(HTML& element) const {
  output.renderPreviewHTML(element).addClass("bp5-inline bp5-fill");
  terminal.renderPreviewHTML(element).addClass("bp5-inline bp5-fill");

  HTML& connection = element.addSection("", "Connection Settings", "offline");
  enabled.renderPreviewHTML(connection);
  ip.renderPreviewHTML(connection).addClass("bp5-inline");
  port.renderPreviewHTML(connection).addClass("bp5-inline compact");
  socket.successful_read_bytes.renderPreviewHTML(connection).addClass("bp5-inline compact");
  socket.successful_write_bytes.renderPreviewHTML(connection).addClass("bp5-inline compact");
  reset_button.renderInputHTML(connection.addRow("gaps align-center justify-between")).addClass("bp5-fill");

  HTML& source = element.addSection("", "Source Settings", "log-out");
  source.setAttribute("open", true);
  source_mode.renderPreviewHTML(source).addClass("bp5-inline bp5-fill");
  source_autorange.renderPreviewHTML(source).addClass("bp5-inline bp5-fill");
  source_value.renderPreviewHTML(source).addClass("bp5-inline compact");
  source_limit.renderPreviewHTML(source).addClass("bp5-inline compact");
  high_capacitance.renderPreviewHTML(source).addClass("bp5-inline compact");

  HTML& measure = element.addSection("", "Measure Settings", "series-configuration");
  measure_mode.renderPreviewHTML(measure).addClass("bp5-inline bp5-fill");
  measure_autorange.renderPreviewHTML(measure).addClass("bp5-inline bp5-fill");
  measure_readback.renderPreviewHTML(measure).addClass("bp5-inline compact");
  return element;
}
