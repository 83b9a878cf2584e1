/*
 * Drives one device on a fiber loop through a queue of requests and a connection state. The loop
 * calls evaluateState repeatedly, which starts the connection sequence, sends or resends the
 * request at the front of the queue, and disconnects when that goes unanswered too long. Replies
 * come back through handleReply, which runs the front request's handler and removes the request
 * once it is accepted. The queue has its own mutex, which is released before handlers,
 * transmission or disconnection run. The state text is the source for the connected field, and
 * through it for the disconnect interlock.
 */
#include "products/FiberSlave.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "products/FiberLoop.h"

namespace {

NodeFactory::Registration<FiberSlave> FiberSlave_registration("fiber_slave");

// Starting as "disconnected" makes the first evaluateState begin the connection sequence.
VTree fiber_slave_defaults(const VTree& tree) {
  return VTree()
      .set("icon", "cube")
      .set("state/value", "disconnected")
      .set("state/color", "red")
      .merge(tree);
}

VTree fiber_slave_readonly(Vertex* owner, const char* name, const char* label, const char* detail = nullptr) {
  return member::tree(owner, name, label, detail).set("readonly", "true");
}

// The second byte is the number of bytes after it: command 214 with arguments 1 and 1 becomes 214,
// 2, 1, 1. The loop appends the checksum when sending.
std::vector<std::uint8_t> fiber_base_request(std::uint8_t command, std::uint8_t first, std::uint8_t second) {
  return {command, 2, first, second};
}

}  // namespace

// config, firmware and statistics are passed as owners to the fields grouped under them, so they
// must be declared before those fields.
FiberSlave::FiberSlave(const VTree& tree)
    : Component(fiber_slave_defaults(tree)),
      status(member::tree(this, "status", "Status", "Status mask of the device.")
                 .set("readonly", "true")
                 .set("hidden", "true")),
      address(member::tree(this, "address", "Address",
                           "The address of this device on it's fiber loop. The address must be unique to the loop.")
                  .set("value", "0")
                  .set("permissions", "develop")
                  .set("store", "config")),
      initiate_button(member::tree(this, "initiate_button", "Initiate",
                                   "Initiates measurement if it hasn't already started.")
                          .set("icon", "play")),
      clear_state_button(
          member::tree(this, "clear_state_button", "Clear State", "Clears any errors in the device state.")
              .set("icon", "clean")),
      reset_button(member::tree(this, "reset_button", "Reset", "Resets the device to initial state. Resets all outputs!")
                       .set("icon", "power")
                       .set("confirm", "true")),
      connected(member::tree(this, "connected").set("readonly", "true").set("value", "false")),
      disconnect_interlock(member::tree(this, "disconnect_interlock", "Disconnect",
                                        "The device can not be communicated with over fiber.")
                               .set("icon", "power_off")
                               .set("value", "1"),
                           [this] { return connected.value.isUnset() || !connected.value.get(); },
                           InterlockIO::Observed{std::ref<Vertex>(connected)}),
      config(member::tree(this, "config", "Configuration", "View and adjust the device's configuration.")
                 .set("icon", "cog")),
      message_timeout(member::tree(&config, "message_timeout", "Message Timeout").set("units", "s").set("value", "0.1")),
      message_retries(member::tree(&config, "message_retries", "Message Retries").set("value", "30")),
      firmware(member::tree(this, "firmware", "Firmware", "View and adjust the device's firmware.").set("icon", "archive")),
      board_id(fiber_slave_readonly(&firmware, "board_id", "Board ID", "The ID number that identifies the type of device.")),
      hardware_version(fiber_slave_readonly(&firmware, "hardware_version", "Hardware Version",
                                            "The version of hardware for this device.")),
      pic_major_version(fiber_slave_readonly(&firmware, "pic_major_version", "PIC Major Version",
                                             "The major version of the PIC firmware.")),
      pic_minor_version(fiber_slave_readonly(&firmware, "pic_minor_version", "PIC Minor Version",
                                             "The minor version of the PIC firmware.")),
      pic_letter_version(fiber_slave_readonly(&firmware, "pic_letter_version", "PIC Letter Version")),
      fpga_major_version(fiber_slave_readonly(&firmware, "fpga_major_version", "FPGA Major Version",
                                              "The major version of the FPGA firmware.")),
      fpga_minor_version(fiber_slave_readonly(&firmware, "fpga_minor_version", "FPGA Minor Version",
                                              "The minor version of the FPGA firmware.")),
      fpga_build_version(fiber_slave_readonly(&firmware, "fpga_build_version", "FPGA Build Version",
                                              "The build version of the FPGA firmware.")),
      io_input_length(member::tree(this, "io_input_length").set("readonly", "true").set("hidden", "true")),
      io_output_length(member::tree(this, "io_output_length").set("readonly", "true").set("hidden", "true")),
      statistics(member::tree(this, "statistics", "Statistics", "Statistical information about the fiber device.")
                     .set("icon", "timeline-bar-chart")),
      disconnect_count(fiber_slave_readonly(&statistics, "disconnect_count", "Disconnects")),
      slow_message_sent(fiber_slave_readonly(&statistics, "slow_message_sent", "Message Sent")),
      slow_message_received(fiber_slave_readonly(&statistics, "slow_message_received", "Message Received")),
      message_queue_size(fiber_slave_readonly(&statistics, "message_queue_size", "Message Queue")
                             .set("reset_button/hidden", "true")),
      fast_message_time(fiber_slave_readonly(&statistics, "fast_message_time", "Fast Message Time").set("units", "s")) {
  // A new address needs a new slot in the loop's table and a new connection, so this also drops
  // the queued requests.
  address.get(EVENT_VALUE_CHANGED).connect([this] { attachToLoop(); });
  // Derives connected from the state, so code that changes the state need not set both. Only
  // "running" counts; "waiting" does not.
  state.get(EVENT_VALUE_CHANGED).connect([this] { connected.value.set(stateText() == "running"); });
  initiate_button.get(EVENT_IO_PRESSED).connect([this] { tryInitiate(); });
  clear_state_button.get(EVENT_IO_PRESSED).connect([this] { tryClearState(); });
  reset_button.get(EVENT_IO_PRESSED).connect([this] { tryReset(); });
}

FiberSlave::~FiberSlave() = default;

std::string FiberSlave::stateText() const { return state.value.isUnset() ? std::string() : state.value.get(); }

void FiberSlave::setState(const char* text, const char* colour) {
  state.value.set(text);
  state.color.set(colour);
}

// Checks a reply before its fields are read: validity first, then the two leading bytes, status
// and length, then whether the data is long enough for the expected structure. The status is
// stored even if the last check fails.
bool FiberSlave::checkedReply(const LowLevelFiberMessage& m, std::size_t reply_size, const std::string& reply_name) {
  if (!m.isValid()) {
    LOG("Error: ", getPath(), " invalid message");
    m.print();
    return false;
  }
  if (m.data.size() < 2) {
    LOG("Error: ", "Unexpected length");
    m.print();
    return false;
  }
  status.value.set(m.data[0]);
  // The length byte does not count itself or the status, hence the 2: a reply structure of 12
  // bytes needs a length of at least 10. Replies no larger than the base structure skip this test.
  if (reply_size > sizeof(HighLevelFiberMessageReply) && m.data[1] < reply_size - 2) {
    LOG("Error: ", "Unexpected length ", reply_name, " ", static_cast<unsigned>(m.data[1]), " < ", reply_size, " - ", 2);
    m.read<HighLevelFiberMessageReply>().print();
    m.print();
    return false;
  }
  return true;
}

// Appends to the queue without sending. The request goes out from evaluateState once it has
// reached the front, with its send count starting at 0.
void FiberSlave::pushRequest(LowLevelFiberMessage message, ReplyHandler handler) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.push_back({std::move(message), std::move(handler), 0});
}

std::size_t FiberSlave::queueSize() const {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

// The table is updated first, so the next evaluation runs with the slave in its new slot. Without
// a FiberLoop as parent only the disconnection takes place.
void FiberSlave::attachToLoop() {
  if (auto* loop = dynamic_cast<FiberLoop*>(getParent())) loop->updateSlaveContainer();
  disconnect();
}

void FiberSlave::getErrorCode() {
  // The reply holds nothing to store here, so the handler just accepts it, which lets the request
  // leave the queue.
  transmitHighLevelMessage<HighLevelFiberMessageReply>(fiber_base_request(191, 0, 0),
                                                       std::function<bool(const HighLevelFiberMessageReply&)>(
                                                           [](const HighLevelFiberMessageReply&) { return true; }));
}

void FiberSlave::identify() {
  transmitHighLevelMessage<FiberIdentifyReply>(
      fiber_base_request(194, 0, 0), std::function<bool(const FiberIdentifyReply&)>([this](const FiberIdentifyReply& r) {
        board_id.value.set(r.board_id);
        hardware_version.value.set(r.hardware_version);
        pic_minor_version.value.set(r.pic_minor_version);
        pic_major_version.value.set(r.pic_major_version);
        return true;
      }));
}

namespace {
// Wraps a completion as a reply handler. An empty completion is allowed and skipped; returning
// true marks the request as answered.
std::function<bool(const HighLevelFiberMessageReply&)> fiber_completing(FiberSlave::Completion completion) {
  return [completion = std::move(completion)](const HighLevelFiberMessageReply&) {
    if (completion) completion();
    return true;
  };
}
}  // namespace

void FiberSlave::turnOffEcho(Completion completion) {
  transmitHighLevelMessage<HighLevelFiberMessageReply>(fiber_base_request(193, 1, 1),
                                                       fiber_completing(std::move(completion)));
}

// Second step of the connection sequence. The versions and the input and output lengths are stored
// before the completion runs, so the following steps can use them.
void FiberSlave::connect(Completion completion) {
  transmitHighLevelMessage<FiberConnectReply>(
      fiber_base_request(242, 0, 0),
      std::function<bool(const FiberConnectReply&)>([this, completion = std::move(completion)](const FiberConnectReply& r) {
        // Starts the 100 ms spacing between output transmissions, so pending outputs are not sent
        // right after connecting.
        last_output_send_time_ = Clock::now();
        board_id.value.set(r.board_id);
        pic_major_version.value.set(r.pic_major_version);
        pic_minor_version.value.set(r.pic_minor_version);
        pic_letter_version.value.set(r.pic_letter_version);
        fpga_major_version.value.set(r.fpga_major_version);
        fpga_minor_version.value.set(r.fpga_minor_version);
        fpga_build_version.value.set(r.fpga_build_version);
        hardware_version.value.set(r.hardware_version);
        io_input_length.value.set(r.input_length);
        io_output_length.value.set(r.output_length);
        if (completion) completion();
        return true;
      }));
}

void FiberSlave::initiate(Completion completion) {
  transmitHighLevelMessage<HighLevelFiberMessageReply>(fiber_base_request(214, 1, 1),
                                                       fiber_completing(std::move(completion)));
}

void FiberSlave::clearState(Completion completion) {
  transmitHighLevelMessage<HighLevelFiberMessageReply>(fiber_base_request(224, 0, 0),
                                                       fiber_completing(std::move(completion)));
}

void FiberSlave::reset(Completion completion) {
  transmitHighLevelMessage<HighLevelFiberMessageReply>(fiber_base_request(227, 0, 0),
                                                       fiber_completing(std::move(completion)));
}

// The button handlers pass a completion that does nothing: pressing a button queues the request
// but does not change the connection state.
void FiberSlave::tryInitiate() { initiate([] {}); }
void FiberSlave::tryClearState() { clearState([] {}); }
void FiberSlave::tryReset() { reset([] {}); }

// The completion is not called here, so with this implementation the connection sequence stops
// before initiate and the state stays "waiting".
void FiberSlave::getDeviceOutput(Completion) {}

// Accepts any fast reply without reading its contents.
bool FiberSlave::parseFastReply(const LowLevelFiberMessage&) { return true; }

void FiberSlave::buildFastMessage(LowLevelFiberMessage&) {}

// Matches a reply to the front request by position in the queue; a reply that arrives with an
// empty queue is ignored. If the handler rejects the reply, the request stays at the front and is
// sent again later.
void FiberSlave::handleReply(const LowLevelFiberMessage& message) {
  ReplyHandler handler;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (queue_.empty()) return;
    // Copied, because the request may be removed from the queue while the handler runs.
    handler = queue_.front().handler;
  }
  // Run without the lock: a completion may queue the next request.
  if (!handler(message)) return;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // The queue may have been cleared meanwhile (a disconnection).
  if (!queue_.empty()) queue_.pop_front();
}

void FiberSlave::clearQueue() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.clear();
}

// Returns to the state from which evaluateState connects anew.
void FiberSlave::disconnect() {
  clearQueue();
  // Read before the state changes, because that change sets connected to false. Only the loss of a
  // running connection is counted, not a failed attempt to connect.
  if (!connected.value.isUnset() && connected.value.get()) disconnect_count.add(1);
  setState("disconnected", "red");
}

// One step of the slave, called by the loop for each occupied slot. It first queues what the state
// calls for, then decides under the lock what to do with the front request, and acts on that after
// releasing the lock.
void FiberSlave::evaluateState(FiberLoop& loop) {
  const std::string current = stateText();
  if (current == "disconnected") {
    // Set before anything is queued, so the next evaluation does not start the sequence a second
    // time.
    setState("waiting", "orange");
    // Each step is queued by the completion of the one before, so the order is clear state,
    // connect, fetch the outputs, initiate, and "running" is reached only after the reply to the
    // last. If a step is never answered, giving up below leads back to "disconnected" and the
    // sequence starts over.
    clearState([this] {
      connect([this] {
        getDeviceOutput([this] { initiate([this] { setState("running", "green"); }); });
      });
    });
  } else if (current == "running" && queueSize() == 0 && device_output_count_.load() >= 1) {
    // Outputs and the fast message are queued only when the queue is empty, so slow requests go
    // first and fast messages do not pile up. Pending outputs go ahead of the fast message.
    if (hasPendingOutputs() && Clock::now() - last_output_send_time_ >= std::chrono::milliseconds(100))
      sendPendingOutputs();
    sendFastMessage();
  }

  LowLevelFiberMessage to_send;
  bool send = false, give_up = false;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    message_queue_size.value.set(queue_.size());
    if (!queue_.empty()) {
      Request& head = queue_.front();
      const unsigned retries = message_retries.value.isUnset() ? 30u : message_retries.value.get();
      // The limit counts evaluations, not transmissions. With 30, the request is sent at counts 0,
      // 10 and 20, and the evaluation that finds 30 gives up.
      if (head.send_count >= retries) {
        give_up = true;
      } else {
        if (head.send_count % 10 == 0) {
          // Copied, since a reply may remove the request once the lock is released.
          to_send = head.message;
          send = true;
        }
        ++head.send_count;
      }
    }
  }
  // disconnect locks queue_mutex_ itself through clearQueue, so calling it inside the block above
  // would deadlock.
  if (give_up) {
    disconnect();
  } else if (send) {
    // The result is not needed: a frame refused by a full ring is still queued and is tried again
    // ten evaluations later.
    loop.transmit(to_send);
  }
}

bool FiberSlave::hasPendingOutputs() { return false; }

// Restarts the 100 ms interval; there are no outputs to send here.
void FiberSlave::sendPendingOutputs() { last_output_send_time_ = Clock::now(); }

// Uses the same queue as the slow requests, so an unanswered fast message is resent and finally
// leads to a disconnection as well.
void FiberSlave::sendFastMessage() {
  LowLevelFiberMessage message;
  buildFastMessage(message);
  // Taken when the message is queued, so the measured time includes waiting behind other requests
  // and any resends.
  fast_send_time_ = Clock::now();
  pushRequest(std::move(message), [this](const LowLevelFiberMessage& reply) {
    // Returning false keeps the request queued, and no time is recorded for a bad reply.
    if (!reply.isValid() || !parseFastReply(reply)) return false;
    const double sample = std::chrono::duration<double>(Clock::now() - fast_send_time_).count();
    fast_message_time.smooth(sample, 0.1);
    return true;
  });
}

HTML& FiberSlave::renderStatus(HTML& element) const {
  // The buttons go to a second line where the column is too narrow for them.
  HTML& row = element.addRow("gaps align-center full-width wrap");
  status.renderPreviewHTML(row).addClass("bp5-inline margin-0 compact");
  row.addDiv("grow-1");
  initiate_button.renderInlineHTML(row);
  clear_state_button.renderInlineHTML(row);
  reset_button.renderInlineHTML(row).addClass("bp5-intent-danger");
  return row;
}

HTML& FiberSlave::renderPlot(HTML& element) const { return element; }

HTML& FiberSlave::renderContentHTML(HTML& element) const {
  renderStatus(element);
  return element;
}

HTML& FiberSlave::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Component::renderSummaryHTML(element, label);
  address.renderPreviewHTML(summary).addClass("bp5-inline x-compact");
  return summary;
}

// Puts a "Figures" entry ahead of the inherited links, filled by renderPlot, which adds nothing in
// this class.
HTML& FiberSlave::renderLinksHTML(HTML& element) const {
  HTML& figures = element.addChild("div");
  figures.setAttribute("path", getPath() + "/figures");
  figures.setAttribute("icon", "timeline-line-chart");
  figures.setAttribute("label", "Figures");
  renderPlot(figures);
  return Component::renderLinksHTML(element);
}

// Renders the whole slave as one collapsible section, with the links as tabs beside a column of
// value, content and fields. The section itself is returned, so the caller can set attributes on
// it; the loop uses this to show it open.
HTML& FiberSlave::renderDetails(HTML& element) const {
  HTML& details = element.addChild("details");
  renderSummaryHTML(details, getLabel());
  HTML& row = details.addRow("gaps align-stretch");
  HTML& tabs = row.addChild("x-tabs");
  tabs.setAttribute("class", "grow-1 padding-05 background-n2");
  renderLinksHTML(tabs);
  HTML& column = row.addColumn("gaps padding-05");
  // Narrower where the slave sits in a half-page column (the LKU's loop tab
  // at 1024 px), so its inputs stay inside it.
  column.setAttribute("style", "flex-basis: 32rem; flex-shrink: 1; min-width: 0;");
  renderValueHTML(column);
  renderContentHTML(column);
  renderFieldsHTML(column);
  return details;
}
