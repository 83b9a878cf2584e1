/*
 * Feeds the records of an EV370 into node values. The Process methods are entered with a status,
 * event or record and pass it to LegacyDevice, records together with the component they belong to.
 * Handlers connected to kRecordReceived then copy the stored record into the child values,
 * converting units on the way. The data rate is the exception: ProcessData measures it itself,
 * from the time between callbacks.
 */
#include "legacy/EV370.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<EV370> EV370_registration("ev370");

}  // namespace

// Held as a replaceable function and loaded at each use, so another nanosecond clock can be put in
// while the program runs.
std::atomic<EV370::Clock> EV370::data_clock{&xtime::now_ns};

EV370::EV370(const VTree& tree)
    : LegacyDevice(tree),
      perf(member::tree(this, "perf")),
      data_rate(member::tree(&perf, "data_rate").set("units", "Hz").set("readonly", "true")),
      in(member::tree(this, "in")),
      channels(member::tree(&in, "channels").set("units", "A").set("readonly", "true")),
      hcc(member::tree(&in, "hcc", "HCC")),
      hcc_data(member::tree(&hcc, "data").set("units", "C").set("readonly", "true")),
      dose_remaining(member::tree(&hcc, "dose_remaining").set("units", "C").set("readonly", "true")),
      analog_in(member::tree(&in, "analog_in").set("units", "V").set("readonly", "true")),
      digital_in(member::tree(&in, "digital_in").set("readonly", "true")),
      config(member::tree(this, "config")),
      integration_time(member::tree(&config, "integration_time").set("units", "s")),
      buffered_acquisition(member::tree(&config, "buffered_acquisition")) {
  in.get(kRecordReceived).connect([this] { onData(); });
  config.get(kRecordReceived).connect([this] { onConfiguration(); });
}

// Called here as well as in the base destructor: jobs on process_context may use members of this
// class, which are gone by the time the base destructor runs.
EV370::~EV370() { release(); }

bool EV370::addSubscriptions() {
  LegacyDevice::addSubscriptions();
  using Hardware = CVN_Controls32::EV370;
  subscribe(Hardware::kDataUpdate, 1);
  // Relies on the ids from the first to the last name being consecutive; an id added between them
  // is subscribed too.
  for (int id = Hardware::kVariableConfigurationUpdate; id <= Hardware::kICReadbacksUpdate; ++id) subscribe(id, -1);
  return true;
}

int EV370::ProcessStatus(CVN_Controls32::DeviceStatus status) { return onStatus(status) ? 1 : 0; }

int EV370::ProcessDeviceEvent(CVN_Controls32::DeviceEvent* event) { return onMessage(event) ? 1 : 0; }

bool EV370::ProcessTimesliceDatabase(CVN_Controls32::RTDatabase* database) { return acceptsUpdates(database); }

int EV370::ProcessData(const CVN_Controls32::EV370Data* record) {
  const std::uint64_t now = data_clock.load()();
  // The first callback has nothing to be measured from, and two at the same
  // reading no interval: neither is a rate.
  if (last_data_ns_ != 0 && now != last_data_ns_) {
    const auto interval = static_cast<std::int64_t>(now - last_data_ns_);
    // Nanoseconds become seconds before the inversion: 10,000,000 ns is 0.01 s, which gives 100
    // Hz.
    data_rate.value.set(1.0 / (static_cast<double>(interval) * 1e-9));
  }
  // Stored even when no rate was set, so the next callback has a start to measure from.
  last_data_ns_ = now;
  return postRecord(record, in);
}

int EV370::ProcessVariableConfiguration(const CVN_Controls32::EV370VariableConfiguration* record) {
  return postRecord(record, config);
}

void EV370::onData() {
  const auto& data = in.data;
  for (std::size_t i = 0; i < channels.size(); ++i) channels[i].value.set(static_cast<double>(data.channels[i]));
  hcc_data.value.set(static_cast<double>(data.hccCharge));
  dose_remaining.value.set(static_cast<double>(data.hccDoseRemaining));
  for (std::size_t i = 0; i < analog_in.size(); ++i) analog_in[i].value.set(static_cast<double>(data.analogIn[i]));
  // Input k is bit k of the word: a value of 5 sets inputs 0 and 2 and clears the rest.
  for (std::size_t k = 0; k < digital_in.size(); ++k) digital_in[k].value.set(((data.digitalIn >> k) & 1) != 0);
}

void EV370::onConfiguration() {
  // The record counts nanoseconds and the node shows seconds: 100,000,000 becomes 0.1.
  integration_time.value.set(static_cast<double>(config.data.integrationTime) * 1e-9);
  buffered_acquisition.value.set(config.data.bufferedAcquisition != 0);
}
