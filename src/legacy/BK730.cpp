/*
 * Connects a BK730 and the boards beneath it, and passes the hardware's status, event and database
 * callbacks on to onStatus, onMessage and acceptsUpdates. openConnection connects the loop, then
 * each board, turns on fast update and connects the loop again. A failure of either loop
 * connection is logged and does not stop the sequence.
 */
#include "legacy/BK730.h"

#include "core/NodeFactory.h"
#include "legacy/cvn/CVNBoard.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<BK730> BK730_registration("bk730");

void log_bk730_connect_failure(const CVN_Controls32::BK730& loop, const CVN_Controls32::CVN_Return& result) {
  LOG("Error: Could not connect to BK730 ", loop.deviceName(), " (", result.code, ") ",
      static_cast<const char*>(result.text));
}

}  // namespace

BK730::BK730(const VTree& tree) : LegacyDevice(tree) {}

BK730::~BK730() { release(); }

int BK730::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int BK730::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool BK730::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

// Adds nothing itself; the boards are subscribed to in openConnection instead.
bool BK730::addSubscriptions() { return true; }

bool BK730::openConnection() {
  // Every way out ends the attempt: reconnect set `connecting`, and a BK730
  // left connecting would refuse every later reconnection.
  struct AttemptEnd {
    BK730* node;
    ~AttemptEnd() { node->endConnecting(); }
  } attempt_end{this};

  CVN_Controls32::BK730* loop = bk730();
  // Missing hardware also counts as true, and attempt_end still closes the attempt.
  if (!loop) return true;
  LOG(static_cast<int>(addSubscriptions()));
  if (!loop->IsHostMode()) loop->SetHostMode(1);

  CVN_Controls32::CVN_Return first{};
  loop->Connect(first);
  if (first.code != 0) log_bk730_connect_failure(*loop, first);

  for (Node* child : childNodes()) {
    auto* component = dynamic_cast<Component*>(child);
    if (!component) continue;
    // Boards are looked for among the LegacyDevice nodes below the Component children; a device
    // whose hardware is no CVNBoard is passed over.
    component->forEachChildNode<LegacyDevice>([](LegacyDevice* device) {
      auto* board = dynamic_cast<CVN_Controls32::CVNBoard*>(device->hardware());
      if (!board) return;
      CVN_Controls32::CVN_Return result{};
      board->Connect(result);
      device->becomeSubscriberOf(board);
      LOG("CONN");
    });
  }

  CVN_Controls32::CVN_Return fast{};
  loop->EnableFastUpdate(true, 0, 2, fast);

  CVN_Controls32::CVN_Return second{};
  loop->Connect(second);
  if (second.code != 0) log_bk730_connect_failure(*loop, second);
  return true;
}

CVN_Controls32::BK730* BK730::bk730() const { return dynamic_cast<CVN_Controls32::BK730*>(hardware()); }
