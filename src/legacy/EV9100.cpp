/*
 * Copies the inputs and time of each EV9100 record into read-only values, by way of a job on
 * process_context that updates "in" and so leads to onRecord.
 */
#include "legacy/EV9100.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<EV9100> EV9100_registration("ev9100");

}  // namespace

EV9100::EV9100(const VTree& tree)
    : LegacyDevice(tree),
      in(member::tree(this, "in")),
      data_in(member::tree(&in, "data_in").set("readonly", "true")),
      time(member::tree(&in, "time").set("readonly", "true")) {
  in.get(kRecordReceived).connect([this] { onRecord(); });
}

// Ends the jobs that use "in" before the members of this class are destroyed.
EV9100::~EV9100() { release(); }

int EV9100::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int EV9100::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool EV9100::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

int EV9100::ProcessData(const Record* record) {
  if (!record) return 0;
  // The job holds its own copy, because it may run after this callback has returned and the
  // caller's record has changed.
  const Record copy = *record;
  postProcess([this, copy] { in.update(copy); });
  return 1;
}

bool EV9100::addSubscriptions() {
  LegacyDevice::addSubscriptions();
  subscribe(CVN_Controls32::EV9100::kDataUpdate, 1);
  return true;
}

void EV9100::onRecord() {
  for (std::size_t i = 0; i < data_in.size(); ++i) data_in[i].value.set(static_cast<double>(in.data.inputs[i]));
  time.value.set(static_cast<double>(in.data.time));
}

// Null while no hardware is bound or when the entry is of another type.
CVN_Controls32::EV9100* EV9100::ev9100() const { return dynamic_cast<CVN_Controls32::EV9100*>(hardware()); }
