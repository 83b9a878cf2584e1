/*
 * Keeps a node connected to its CVN hardware entry and turns the entry's status into node state.
 * Connecting runs announce, addSubscriptions, becomeSubscriberOf and addHostToUpdateList in that
 * order, and a failed step ends the attempt. Status callbacks tickle a watchdog and lead to
 * onEvaluate, which derives the state and posts a reconnection after a long enough silence. Button
 * presses and reconnections run as jobs on process_context, while the mutex guards the two entry
 * pointers, hardware_ and subscribed_. Library calls are made outside that lock.
 */
#include "legacy/LegacyDevice.h"

#include <boost/asio/post.hpp>
#include <memory>
#include <utility>

#include "core/TimerIO.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "legacy/cvn/CVNBoard.h"
#include "legacy/cvn/CVNDeviceG2.h"
#include "std/logging.h"

using namespace CVN_Controls32;

namespace {

// The maker's support desk for the older instruments.
constexpr const char* kLegacySupportDeskURL = "https://support.example.com/legacy-instruments";

// The watchdog counts as lapsed this long after the state turned
// "disconnected" before reconnections start, and attempts are this far apart.
constexpr double kLegacyReconnectDelayS = 3.0;
constexpr std::int64_t kLegacyReconnectPeriodNs = 10'000'000'000;

VTree legacy_status(Vertex* owner, const char* name) { return member::tree(owner, name).set("readonly", "true"); }

VTree legacy_button(Vertex* owner, const char* name, const char* label, const char* detail, const char* icon) {
  return member::tree(owner, name, label, detail).set("icon", icon);
}

// The operation text brings the opening bracket and this closes it: "Failed to Abort (" with code
// 5 and text "busy" gives "Error: Failed to Abort (5) busy".
std::string legacy_failure(const char* operation, const CVN_Return& result) {
  return std::string("Error: ") + operation + std::to_string(result.code) + ") " + result.text;
}

}  // namespace

LegacyDevice::LegacyDevice(const VTree& tree)
    : Component(tree),
      process_context(member::tree(this, "process_context", "Process Context",
                                   "The context dedicated to processing incoming messages.")
                          .set("hidden", "true")),
      status_state(legacy_status(this, "status_state")),
      status_error_code(legacy_status(this, "status_error_code")),
      status_error_description(legacy_status(this, "status_error_description")),
      status_loop_connected(legacy_status(this, "status_loop_connected")),
      status_loop_error(legacy_status(this, "status_loop_error")),
      status_loop_pending(legacy_status(this, "status_loop_pending")),
      status_loop_ouput_changed(legacy_status(this, "status_loop_ouput_changed")),
      update_period(member::tree(this, "update_period", "Update Period",
                                 "The time between each update sent over the network.")
                        .set("units", "ms")
                        .set("value", "100")
                        .set("hidden", "true")),
      update_rate(member::tree(this, "update_rate", "Update Rate",
                               "The time between each update sent over the network.")
                      .set("units", "Hz")
                      .set("icon", "schedule")
                      .set("value", "100")),
      rate_1000(VTree(&update_rate).set("name", "1000").set("label", "1")),
      rate_100(VTree(&update_rate).set("name", "100").set("label", "10")),
      rate_10(VTree(&update_rate).set("name", "10").set("label", "100")),
      rate_1(VTree(&update_rate).set("name", "1").set("label", "1k")),
      reconnect_button(legacy_button(this, "reconnect_button", "Reconnect",
                                     "Closes and restarts the device network connection.", "reset")),
      initiate_button(legacy_button(this, "initiate_button", "Initiate",
                                    "Send the initiate command to the device. Usually begins data acquisition.",
                                    "play")),
      abort_button(legacy_button(this, "abort_button", "Abort",
                                 "Send the abort command to the device. Usually ends data acquisition.", "stop")
                       .set("color", "red")),
      connection_watchdog_interlock(member::tree(this, "connection_watchdog_interlock",
                                                 "Connection Watchdog Interlock",
                                                 "A watchdog that checks for an active connection with the device.")
                                        .set("time_warning/value", "1.0")
                                        .set("time_limit/value", "3.0")) {
  // The wait before automatic reconnection counts from construction, not from a clock reading of
  // zero.
  setConnectTime();
  // Each button carries a period in milliseconds while its label shows the rate in Hz: 100 ms is
  // labelled 10, and 1 ms is labelled 1k.
  const std::pair<ButtonIO*, int> rates[] = {{&rate_1000, 1000}, {&rate_100, 100}, {&rate_10, 10}, {&rate_1, 1}};
  for (const auto& [button, period] : rates)
    button->get(EVENT_IO_PRESSED).connect([this, period = period] { update_period.value.set(period); });
  // A press while an attempt runs is dropped here: queued behind the
  // attempt, it would find it over and start another at once.
  reconnect_button.get(EVENT_IO_PRESSED).connect([this] {
    if (!connecting.load()) postProcess([this] { reconnectIfIdle(); });
  });
  // Posted rather than called, so the thread that reports the press does not wait for the library.
  initiate_button.get(EVENT_IO_PRESSED).connect([this] { postProcess([this] { initiate(); }); });
  abort_button.get(EVENT_IO_PRESSED).connect([this] { postProcess([this] { abort(); }); });
}

LegacyDevice::~LegacyDevice() { release(); }

// Ends this node's work and its subscription. Concrete classes call it from their own destructors,
// while their members still exist; the base destructor's later call then finds subscribed_ already
// null.
void LegacyDevice::release() {
  // Jobs end before the unsubscription, since a reconnection still running could subscribe this
  // node again. The qualified name calls Context's own stop and bypasses any override.
  process_context.Context::stop();
  process_context.join();
  CVNHardware* subscribed = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // The pointer is taken under the lock but used after it, for the same reason as in
    // setHardware: the entry may wait for a callback that needs the mutex.
    std::swap(subscribed, subscribed_);
  }
  if (subscribed) subscribed->setApplicationSubscriber(nullptr);
}

// Makes this node the receiver of the entry's callbacks and remembers the entry, so that release
// or setHardware can withdraw the subscription later. Does nothing without an entry or when the
// node is no CVNApplication.
void LegacyDevice::becomeSubscriberOf(CVNHardware* bound) {
  CVNApplication* self = application();
  if (!bound || !self) return;
  bound->setApplicationSubscriber(self);
  std::lock_guard<std::mutex> lock(mutex);
  subscribed_ = bound;
}

// A cast across the class hierarchy: it succeeds only for a concrete device class that is also a
// CVNApplication.
CVNApplication* LegacyDevice::application() { return dynamic_cast<CVNApplication*>(this); }

void LegacyDevice::postProcess(std::function<void()> job) {
  boost::asio::post(process_context.ioContext(), std::move(job));
}

void LegacyDevice::endConnecting() {
  connecting.store(false);
  setConnectTime();
}

void LegacyDevice::setConnectTime() { connect_time_ns_.store(TimerIO::clock.load()()); }

// --- connection --------------------------------------------------------------------------

void LegacyDevice::setHardware(CVNHardware* hardware) {
  CVNHardware* left = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex);
    hardware_ = hardware;
    // The entry this node left keeps delivering to its subscriber: it must
    // no longer be this node, which may be destroyed before that entry.
    if (subscribed_ && subscribed_ != hardware) std::swap(left, subscribed_);
  }
  // Outside the lock: the entry waits for a callback under way, which may
  // itself need the lock.
  if (left) left->setApplicationSubscriber(nullptr);
}

CVNHardware* LegacyDevice::hardware() const {
  std::lock_guard<std::mutex> lock(mutex);
  return hardware_;
}

// Disconnects a second-generation device but keeps the binding and the subscriber, so the same
// entry can be opened again. Other entries need no step here, and the answer is true in either
// case.
bool LegacyDevice::closeConnection() {
  if (auto* device = dynamic_cast<CVNDeviceG2*>(hardware())) {
    device->PrepareDisconnect();
    CVN_Return result{};
    device->Disconnect(result);
  }
  return true;
}

bool LegacyDevice::reconnect() {
  // Raised before the disconnect, so that neither onEvaluate nor a button press starts a second
  // attempt meanwhile. openConnection lowers it on both of its return paths.
  connecting.store(true);
  setConnectTime();
  if (auto* device = dynamic_cast<CVNDeviceG2*>(hardware())) {
    device->PrepareDisconnect();
    CVN_Return result{};
    device->Disconnect(result);
    // The binding is read again because setHardware may have changed or cleared it on another
    // thread during the disconnect.
    if (auto* again = dynamic_cast<CVNDeviceG2*>(hardware())) again->ResetLink();
  }
  return openConnection();
}

void LegacyDevice::reconnectIfIdle() {
  // Checked again when the job runs: an attempt may have begun after the job was posted, for
  // example from the thread that loads the system.
  if (connecting.load()) return;
  reconnect();
}

bool LegacyDevice::openConnection() {
  CVNHardware* bound = hardware();
  // No entry, or one marked to be skipped, means there is nothing to open, which counts as
  // success. The flag is still lowered, since reconnect may have raised it.
  if (!bound || bound->skipMarker != 0) {
    connecting.store(false);
    return true;
  }
  connecting.store(true);
  // Stays false for a bound entry that is no second-generation device: none of the steps below is
  // tried.
  bool answer = false;
  if (dynamic_cast<CVNDeviceG2*>(bound)) {
    if (announce() && addSubscriptions()) {
      // Another thread may have unbound the entry during the announcement, so the pointer read at
      // the top is not used for subscribing.
      if (CVNHardware* still = hardware()) {
        becomeSubscriberOf(still);
        answer = addHostToUpdateList();
      }
    }
  }
  connecting.store(false);
  // The pause between attempts counts from the end of this one, however long it took.
  setConnectTime();
  return answer;
}

// Concrete classes call this first and then add their own ids. It also covers devices nested one
// component down, such as device, "in", device: each subscribes its ids and becomes the subscriber
// of its own entry.
bool LegacyDevice::addSubscriptions() {
  subscribe(121, -1);
  for (Node* child : childNodes()) {
    auto* component = dynamic_cast<Component*>(child);
    if (!component) continue;
    component->forEachChildNode<LegacyDevice>([](LegacyDevice* device) {
      device->addSubscriptions();
      device->becomeSubscriberOf(device->hardware());
    });
  }
  return true;
}

// Subscribes through this node's own entry if that is a second-generation device, else through the
// device two levels up, which is how a nested module uses the link of the device that holds it.
// With neither, the request is dropped silently.
void LegacyDevice::subscribe(int updateId, int period) {
  CVNDeviceG2* fallback = nullptr;
  if (Vertex* parent = getParent())
    if (auto* grandparent = dynamic_cast<LegacyDevice*>(parent->getParent()))
      fallback = dynamic_cast<CVNDeviceG2*>(grandparent->hardware());
  CVNHardware* own = hardware();
  CVNDeviceG2* chosen = dynamic_cast<CVNDeviceG2*>(own);
  if (!chosen) chosen = fallback;
  if (!chosen) return;
  // The node's own entry is named as the target even when the call goes through the outer device.
  chosen->Subscribe(own, updateId, period);
}

// Becomes the subscriber without announcing or opening anything; false when no hardware is bound.
bool LegacyDevice::subscribeApplication() {
  CVNHardware* bound = hardware();
  if (!bound) return false;
  becomeSubscriberOf(bound);
  return true;
}

bool LegacyDevice::announce() {
  auto* device = dynamic_cast<CVNDeviceG2*>(hardware());
  if (!device) return false;
  auto scratch = std::make_unique<char[]>(kAnnounceBufferSize);
  CVN_Return result{};
  // The announcement receives the buffer's address in word3, so the buffer has to live until
  // Announce has returned.
  result.word3 = reinterpret_cast<std::intptr_t>(scratch.get());
  const bool answer = device->Announce(result);
  if (!answer)
    LOG("Error: Failed to Announce ", getPath(), " (", result.code, ") ", static_cast<const char*>(result.text));
  return answer;
}

bool LegacyDevice::addHostToUpdateList() {
  auto* device = dynamic_cast<CVNDeviceG2*>(hardware());
  // Unlike announce, an entry of another kind counts as success here, though without the
  // kConnected signal.
  if (!device) return true;
  CVN_Return result{};
  const bool answer = device->AddHostToUpdateList(result);
  if (answer)
    get(kConnected).emit();
  else
    LOG("Error: Failed to AddHostToUpdateList ", getPath(), " (", result.code, ") ",
        static_cast<const char*>(result.text));
  return answer;
}

// --- device operations -------------------------------------------------------------------

void LegacyDevice::logRes(CVN_Return result) {
  if (result.code != 0) LOG("Error: ", result.code, " ", static_cast<const char*>(result.text));
}

namespace {

void legacy_initiate_done(CVN_Return result) {
  if (result.code != 0) LOG(legacy_failure("Failed to Initiate (", result));
}

void legacy_abort_done(CVN_Return result) {
  if (result.code != 0) LOG(legacy_failure("Failed to Abort (", result));
}

}  // namespace

// For a second-generation device the answer is what Initiate itself returns, and a failure code is
// logged by the callback. A board works synchronously, so its code decides the answer at once.
// False when no entry of either kind is bound.
bool LegacyDevice::initiate() {
  CVNHardware* bound = hardware();
  if (auto* device = dynamic_cast<CVNDeviceG2*>(bound)) return device->Initiate(priority, legacy_initiate_done);
  if (auto* board = dynamic_cast<CVNBoard*>(bound)) {
    CVN_Return result{};
    board->Initiate(result);
    if (result.code != 0) LOG(legacy_failure("Failed to Initiate (", result));
    return result.code == 0;
  }
  return false;
}

// Follows the two paths of initiate, with the same meaning of the answer.
bool LegacyDevice::abort() {
  CVNHardware* bound = hardware();
  if (auto* device = dynamic_cast<CVNDeviceG2*>(bound)) return device->Abort(priority, legacy_abort_done);
  if (auto* board = dynamic_cast<CVNBoard*>(bound)) {
    CVN_Return result{};
    board->Abort(result);
    if (result.code != 0) LOG(legacy_failure("Failed to Abort (", result));
    return result.code == 0;
  }
  return false;
}

namespace {

// A synchronous operation of a second-generation device: true when its code
// is 0, else logged.
template <typename Call>
bool legacy_operation(CVNHardware* bound, const char* message, Call call) {
  // An unbound node or another kind of entry gives false without a log line, so false alone does
  // not show that the device refused.
  auto* device = dynamic_cast<CVNDeviceG2*>(bound);
  if (!device) return false;
  CVN_Return result{};
  call(*device, result);
  if (result.code == 0) return true;
  LOG(legacy_failure(message, result));
  return false;
}

}  // namespace

bool LegacyDevice::clearError() {
  return legacy_operation(hardware(), "Failed to ClearError (",
                          [](CVNDeviceG2& device, CVN_Return& result) { device.ClearError(result); });
}

bool LegacyDevice::armMap() {
  return legacy_operation(hardware(), "Failed to ArmMap (",
                          [](CVNDeviceG2& device, CVN_Return& result) { device.ArmMap(result); });
}

bool LegacyDevice::initiateMap(std::int32_t first, std::int32_t second) {
  // Capturing by reference is enough because legacy_operation runs the call before it returns.
  return legacy_operation(hardware(), "Failed to InitiateMap (", [&](CVNDeviceG2& device, CVN_Return& result) {
    device.InitiateMap(first, second, result);
  });
}

bool LegacyDevice::configureXMLFile(const std::string& path, int option) {
  return legacy_operation(hardware(), "Failed to ConfigureXMLFile (", [&](CVNDeviceG2& device, CVN_Return& result) {
    device.ConfigureXMLFile(path.c_str(), option, result);
  });
}

bool LegacyDevice::uploadMap(const std::string& path) {
  return legacy_operation(hardware(), "Failed to UploadMap (", [&](CVNDeviceG2& device, CVN_Return& result) {
    // An earlier error is cleared before the upload. Its outcome goes into a separate result, so
    // only the upload's code decides the answer and the log.
    CVN_Return cleared{};
    device.ClearError(cleared);
    device.UploadMap(path.c_str(), result);
  });
}

void LegacyDevice::logStructError(const Node& node, const std::string& text) {
  LOG("Error: [", node.getPath(), "] ", text);
}

// --- callbacks and evaluation ------------------------------------------------------------

bool LegacyDevice::onStatus(const DeviceStatus& status) {
  // Each status is the sign of life the watchdog waits for; when they stop coming, it lapses and
  // onEvaluate reports the device as disconnected.
  connection_watchdog_interlock.tickle();
  status_state.value.set(status.state);
  status_error_code.value.set(status.errorCode);
  std::string description;
  // The text is used only when the flag is set and the pointer is not null. Otherwise the error
  // code picks a stand-by text: 0 gives "No Error", any other code "Unknown Error".
  if (status.descriptionPresent != 0 && status.description)
    description = status.description;
  else
    description = status_error_code.value.get() != 0 ? "Unknown Error" : "No Error";
  if (status_error_description.value.isUnset() || status_error_description.value.get() != description)
    status_error_description.value.set(description);
  // Each flag is one bit of the same word: a value of 0x05 means connected with an error, nothing
  // pending and no output change.
  status_loop_connected.value.set((status.loopFlags & 0x01) != 0);
  status_loop_error.value.set((status.loopFlags & 0x04) != 0);
  status_loop_pending.value.set((status.loopFlags & 0x02) != 0);
  status_loop_ouput_changed.value.set((status.loopFlags & 0x10) != 0);
  // Comes last, so that the state is derived from the values just stored.
  onEvaluate();
  return true;
}

bool LegacyDevice::onMessage(const DeviceEvent* event) {
  if (!event) return true;
  // Kind 0 is the error case; other kinds are logged as plain messages.
  if (event->kind != 0)
    LOG("[", getLabel(), "] ", static_cast<const char*>(event->text));
  else
    LOG("Error: [", getLabel(), "] ", static_cast<const char*>(event->text));
  return true;
}

bool LegacyDevice::acceptsUpdates(RTDatabase*) { return true; }

// Empty by default, which leaves the figure in renderContentHTML without data sources; a device
// class names the values it wants plotted.
std::vector<const IOBase*> LegacyDevice::subscriptionList() const { return {}; }

void LegacyDevice::onEvaluate() {
  CVNHardware* bound = hardware();
  // Anything unknown counts as disconnected: a status not yet received, a status of 0, no entry, a
  // link that is down, or a watchdog unset or lapsed. The unset tests come before the reads they
  // protect.
  const bool disconnected = status_state.value.isUnset() || status_state.value.get() == 0 || !bound ||
                            (bound->linkStatus.load() & CVNHardware::kLinkUp) == 0 ||
                            connection_watchdog_interlock.value.isUnset() ||
                            connection_watchdog_interlock.value.get() != 0;
  // The error code matters only while connected: code 0 gives "ready" in green and code 5 "error"
  // in red, but a lost link is "disconnected" whatever the code.
  const char* next_state = disconnected ? "disconnected" : status_error_code.value.get() == 0 ? "ready" : "error";
  const char* next_color = disconnected ? "red" : status_error_code.value.get() == 0 ? "green" : "red";
  // Written only on a change, so repeated evaluations do not announce the same state again.
  if (state.value.isUnset() || state.value.get() != next_state) state.value.set(next_state);
  if (!color.equals(next_color)) color.set(next_color);

  if (disconnected && state.state_time.hasElapsed(kLegacyReconnectDelayS)) {
    // With frequent evaluations the two waits add up: the branch below restarts the 10 s during
    // the first 3 s, so the first attempt comes about 13 s after the loss. The exchange stands
    // last because it takes the flag: tried earlier, it could leave the flag set with no job
    // posted to clear it.
    if (TimerIO::clock.load()() - connect_time_ns_.load() >= kLegacyReconnectPeriodNs && !connecting.load() &&
        !reconnect_posted_.exchange(true))
      postProcess([this] {
        // Cleared before the attempt, so that a later evaluation can post again if this one fails;
        // during the attempt, connecting holds further posts back.
        reconnect_posted_.store(false);
        reconnectIfIdle();
      });
  } else {
    // While the device is connected or only just lost, the time moves along, so an old reading
    // cannot trigger a reconnection at once.
    setConnectTime();
  }
}

// --- pages -------------------------------------------------------------------------------

HTML& LegacyDevice::renderToolbarHTML(HTML& element) const {
  Component::renderToolbarHTML(element);
  state.renderInputHTML(element).setAttribute("style", "width: 7rem;");
  return element;
}

namespace {

// The visible members of a child component that are no components, the
// first `limit` of them.
void legacy_previews(const Node& owner, const char* name, std::size_t limit, HTML& element) {
  const auto* group = dynamic_cast<const Component*>(owner.findChild(name));
  if (!group) return;
  std::size_t shown = 0;
  for (const IOBase* io : group->getVisibleChildIOs()) {
    // Skipped before counting, so nested components do not use up the limit.
    if (dynamic_cast<const Component*>(io)) continue;
    // With a limit of 2 the counter passes at 0 and 1 and stops at the third member. The largest
    // size_t, passed as -1, amounts to no limit.
    if (shown++ == limit) break;
    io->renderPreviewHTML(element).addClass("bp5-inline compact");
  }
}

}  // namespace

HTML& LegacyDevice::renderContentHTML(HTML& element) const {
  HTML& row = element.addDiv("row wrap gaps");
  HTML& figure = row.addChild("figure");
  figure.setAttribute("class", "grow-1");
  figure.setAttribute("style", "height: 80vh; min-height: 22rem; width: 60vw");
  figure.setAttribute("line-settings-area", "false");
  figure.setAttribute("right-axis-domain-mode", "auto");
  // The sources come from subscriptionList, so a class changes its plot by overriding that list
  // and not this page.
  for (const IOBase* io : subscriptionList()) io->renderDataSourceHTML(figure, false).setAttribute("area", "none");

  HTML& column = row.addColumn("gaps");
  HTML& buttons = column.addRow("gaps align-center justify-between wrap justify-center");
  reconnect_button.renderInputHTML(buttons);
  initiate_button.renderInputHTML(buttons);
  abort_button.renderInputHTML(buttons);
  update_rate.renderPreviewHTML(column);
  legacy_previews(*this, "in", static_cast<std::size_t>(-1), column);
  legacy_previews(*this, "config", 2, column);
  return element;
}

HTML& LegacyDevice::renderConfigurationsHTML(HTML& element) const {
  HTML& row = element.addDiv("row wrap justify-end");
  initiate_button.renderInputHTML(row).setAttribute("style", "margin-right: 0.5rem");
  abort_button.renderInputHTML(row);
  legacy_previews(*this, "in", static_cast<std::size_t>(-1), element);
  // Tested first, so that a device without a "config" component gets no empty section.
  if (dynamic_cast<const Component*>(findChild("config"))) {
    HTML& section = element.addSection("", "Configurations", "cog");
    legacy_previews(*this, "config", 2, section);
  }
  return element;
}

HTML& LegacyDevice::renderFooterHTML(HTML& element) const {
  // The link and icon go into the footer that the base class made, and that footer is returned,
  // not the element passed in.
  HTML& footer = Component::renderFooterHTML(element);
  footer.addChild("a").setAttribute("href", kLegacySupportDeskURL).setAttribute("target", "support").setText("Support");
  footer.addIcon("question_answer").setAttribute("style", "margin-left: 0.2em");
  return footer;
}
