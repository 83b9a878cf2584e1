/*
 * Registers the BK790 node under "bk790" and forwards its status, event and database callbacks to
 * the shared device handlers, adding no subscriptions of its own.
 */
#include "legacy/BK790.h"

#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<BK790> BK790_registration("bk790");

}  // namespace

BK790::BK790(const VTree& tree) : LegacyDevice(tree) {}

BK790::~BK790() { release(); }

int BK790::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int BK790::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool BK790::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

bool BK790::addSubscriptions() {
  LegacyDevice::addSubscriptions();
  return true;
}

// Null when there is no hardware or it is of another type.
CVN_Controls32::BK790* BK790::bk790() const { return dynamic_cast<CVN_Controls32::BK790*>(hardware()); }
