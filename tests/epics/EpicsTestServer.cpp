/*
 * Serves a fixed set of in-memory records over Channel Access. pvAttach wraps the Record found by
 * name in a TestPV, which in turn creates TestChannels; both only refer to the Record, which the
 * server owns. Reads copy the slot into a gdd, writes convert a gdd into the slot, and a change by
 * a client or by Record::set posts an event to the watching PVs. Each Record guards its value and
 * its lists with its own mutex, because setters may run outside the process thread. That thread
 * has to be joined before the records go.
 */
#include "EpicsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "epics/gddAppFuncTable.h"
#include "formats/Format.h"

namespace test {

namespace {

// Built once, on the first read, and shared by the PVs. TestPV::read hands it a prototype, and the
// table calls the method installed for that application type.
gddAppFuncTable<TestPV>& read_functions() {
  static gddAppFuncTable<TestPV> table = [] {
    gddAppFuncTable<TestPV> t;
    t.installReadFunc("units", &TestPV::readUnits);
    t.installReadFunc("precision", &TestPV::readPrecision);
    t.installReadFunc("value", &TestPV::readValue);
    return t;
  }();
  return table;
}

// T is deduced from the argument, so the literal's type fixes the slot's type: 0.1 gives
// TypedSlot<double>, 1.25f TypedSlot<float>. Record::get and Record::set must name exactly that
// type, or their dynamic_cast throws.
template <typename T>
std::unique_ptr<Slot> slot(T value) {
  return std::make_unique<TypedSlot<T>>(std::move(value));
}

}  // namespace

// Records

Record::Record(std::string name, std::unique_ptr<Slot> slot, bool set, std::string units)
    : name_(std::move(name)), slot_(std::move(slot)), set_(set), units_(std::move(units)) {
  if (set_) stamp_ = aitTimeStamp::now();
}

// Lets the slot put its value into a FormatAIT, which notes the type.
aitEnum Record::announced() {
  std::lock_guard<std::mutex> lock(mutex_);
  FormatAIT ait;
  slot_->visitGet(ait);
  return ait.type;
}

std::uint32_t Record::elementCount(bool& array) {
  std::lock_guard<std::mutex> lock(mutex_);
  FormatBounds bounds;
  slot_->visitGet(bounds);
  array = bounds.isArray != 0;
  return bounds.count;
}

// The caller holds mutex_, which is not recursive, so this must not lock it again. A record that
// was never set still delivers its initial value, but marked with the undefined alarm and invalid
// severity.
void Record::fillLocked(gdd& value) {
  FormatGDD format(value);
  slot_->visitGet(format);
  value.setApplicationType(gdd_app::value);
  value.setTimeStamp(stamp_);
  if (set_)
    value.setStatSevr(0, 0);
  else
    value.setStatSevr(kUndefinedAlarmStatus, kInvalidAlarmSeverity);
}

// The value is gathered in a local gdd under the lock, and the copy into the client's gdd happens
// after the lock is released. A slot that leaves the gdd without a type is answered with
// S_cas_noConvert.
caStatus Record::readValue(gdd& requested) {
  gdd value(gdd_app::value);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fillLocked(value);
  }
  if (value.primitiveType() == aitEnumInvalid) return S_cas_noConvert;
  return smartCopy(requested, value);
}

// The writable flag tested here comes from the format's view of the slot and is not writable_,
// which TestChannel::writeAccess reports to the library.
caStatus Record::write(const gdd& written) {
  std::lock_guard<std::mutex> lock(mutex_);
  FormatAIT ait;
  slot_->visitGet(ait);
  if (!ait.writable) return S_casApp_success;  // left as it is
  gdd copy = written;
  // A value that cannot be converted changes nothing: try it on a copy first.
  FormatGDD probe(copy);
  // visitSet stores whatever the format delivers, even after a failed conversion, so the trial
  // runs on a clone and slot_ stays untouched until converted() has been checked.
  slot_->clone()->visitSet(probe);
  if (!probe.converted()) return S_cas_noConvert;
  FormatGDD format(copy);
  const bool changed = slot_->visitSet(format);
  // Writing an equal value to a set record posts nothing. The first write to an unset one counts
  // even when equal: 0 written to "test:unset", which holds 0.0, makes it set and posts an event.
  if (changed || !set_) changedLocked();
  return S_casApp_success;
}

// The caller holds mutex_. The flag and the stamp change before fillLocked, so the event carries
// the new time and no undefined alarm. Posting under the lock also makes unwatch wait, so a PV
// cannot leave the list during the loop.
void Record::changedLocked() {
  set_ = true;
  stamp_ = aitTimeStamp::now();
  if (watchers_.empty()) return;
  gdd value(gdd_app::value);
  fillLocked(value);
  for (TestPV* pv : watchers_) pv->postEvent(pv->getCAS().valueEventMask(), value);
}

// The flag is stored before the events go out, so a channel asked for its rights afterwards
// reports the new state. It is atomic because writeAccess reads it without mutex_, which is held
// here.
void Record::setWritable(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  writable_.store(on);
  for (TestChannel* channel : channels_) channel->postAccessRightsEvent();
}

void Record::watch(TestPV* pv) {
  std::lock_guard<std::mutex> lock(mutex_);
  watchers_.push_back(pv);
}

void Record::unwatch(TestPV* pv) {
  std::lock_guard<std::mutex> lock(mutex_);
  watchers_.erase(std::remove(watchers_.begin(), watchers_.end(), pv), watchers_.end());
}

void Record::addChannel(TestChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  channels_.push_back(channel);
}

void Record::removeChannel(TestChannel* channel) {
  std::lock_guard<std::mutex> lock(mutex_);
  channels_.erase(std::remove(channels_.begin(), channels_.end(), channel), channels_.end());
}

// Channels

TestChannel::TestChannel(const casCtx& ctx, Record& record, EpicsTestServer& server)
    : casChannel(ctx), record_(record), server_(server) {
  record_.addChannel(this);
  ++server_.channels_;
}

// The channel leaves the record's list before it is deleted, or a later setWritable would call a
// dead object. It was allocated with new in createChannel, and nothing may touch it after this
// returns.
void TestChannel::destroy() {
  record_.removeChannel(this);
  --server_.channels_;
  delete this;
}

// PVs

TestPV::TestPV(EpicsTestServer& server, Record& record) : casPV(server), server_(server), record_(record) {
  ++server_.pvs_;
}

// A PV that goes while still watching has to leave the list, since changedLocked calls every
// pointer in it.
TestPV::~TestPV() {
  if (watching_) record_.unwatch(this);
  --server_.pvs_;
}

caStatus TestPV::interestRegister() {
  record_.watch(this);
  watching_ = true;
  ++server_.interests_;
  return S_casApp_success;
}

void TestPV::interestDelete() {
  record_.unwatch(this);
  watching_ = false;
  --server_.interests_;
}

caStatus TestPV::read(const casCtx&, gdd& prototype) { return read_functions().read(*this, prototype); }

caStatus TestPV::write(const casCtx&, const gdd& value) {
  // Record::write has released the mutex when it returns, so the get below can lock it again.
  // Writing the switch's present value also succeeds and announces the access rights once more.
  caStatus status = record_.write(value);
  // The switch PV turns the guarded PV's write access off (0) and on.
  if (status == S_casApp_success && record_.name() == "test:switch")
    server_.record("test:guarded").setWritable(record_.get<std::int32_t>() != 0);
  return status;
}

casChannel* TestPV::createChannel(const casCtx& ctx, const char*, const char*) {
  return new TestChannel(ctx, record_, server_);
}

// The answer follows the array flag and not the count, so a vector of one element can still be
// told from a scalar.
unsigned TestPV::maxDimension() const {
  bool array = false;
  record_.elementCount(array);
  return array ? 1 : 0;
}

std::uint32_t TestPV::maxBound(unsigned) const {
  bool array = false;
  return record_.elementCount(array);
}

caStatus TestPV::readUnits(gdd& value) {
  gdd_put_text(value, record_.units());
  return S_casApp_success;
}

caStatus TestPV::readPrecision(gdd& value) {
  value.put(std::int16_t(4));
  return S_casApp_success;
}

// The server

const std::vector<std::string>& EpicsTestServer::slotNames() {
  // The constructor pairs these names with values by index, n[0] to n[25]. A name inserted or
  // moved here shifts the pairs after it, so both places must change together.
  static const std::vector<std::string> names{
      "text_pointer",  "text",           "bool",           "int8",          "uint8",
      "int16",         "uint16",         "int32",          "uint32",        "int64",
      "uint64",        "float",          "double",         "none",          "vector_text",
      "vector_bool",   "vector_int8",    "vector_uint8",   "vector_int16",  "vector_uint16",
      "vector_int32",  "vector_uint32",  "vector_int64",   "vector_uint64", "vector_float",
      "vector_double"};
  return names;
}

// Records are added only here, before run can start the process thread. The map does not change
// afterwards, so lookups need no lock.
EpicsTestServer::EpicsTestServer(const caServerSettings& settings) : caServer(settings) {
  add(std::make_unique<Record>("test:double", slot(0.1), true, "MU"));
  add(std::make_unique<Record>("test:unset", slot(0.0), false));
  add(std::make_unique<Record>("test:text", slot(std::string("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHI")), true));
  add(std::make_unique<Record>("test:short", slot(std::int16_t(-12)), true));
  add(std::make_unique<Record>("test:float", slot(1.25f), true));
  add(std::make_unique<Record>("test:char", slot(std::uint8_t(65)), true));
  add(std::make_unique<Record>("test:long", slot(std::int32_t(123456)), true));
  add(std::make_unique<Record>("test:vector1", slot(std::vector<double>{4.5}), true));
  add(std::make_unique<Record>("test:vector2", slot(std::vector<double>{1.5, 2.5}), true));
  // 20,000 doubles take 160,000 bytes, more than a 16-bit payload size can hold, so a full read
  // needs the protocol's extended header. The last element is 9999.5.
  std::vector<double> big(20000);
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<double>(i) * 0.5;
  add(std::make_unique<Record>("test:big", slot(std::move(big)), true));
  add(std::make_unique<Record>("test:guarded", slot(1.0), true));
  add(std::make_unique<Record>("test:switch", slot(std::int32_t(1)), true));
  add(std::make_unique<Record>("test:none", std::make_unique<NoneSlot>(), false));
  for (int i = 0; i < 4; ++i)
    add(std::make_unique<Record>("test:events:" + std::to_string(i), slot(std::vector<std::int32_t>(16, 0)), true));

  // The slot stores only the pointer, so the text must outlive the record.
  static const char* const pointer_text = "pointer";
  const auto& n = slotNames();
  add(std::make_unique<Record>("slot:" + n[0], slot<const char*>(pointer_text), true));
  add(std::make_unique<Record>("slot:" + n[1], slot(std::string("hello")), true));
  add(std::make_unique<Record>("slot:" + n[2], slot(true), true));
  add(std::make_unique<Record>("slot:" + n[3], slot(std::int8_t(-5)), true));
  add(std::make_unique<Record>("slot:" + n[4], slot(std::uint8_t(200)), true));
  add(std::make_unique<Record>("slot:" + n[5], slot(std::int16_t(-300)), true));
  add(std::make_unique<Record>("slot:" + n[6], slot(std::uint16_t(60000)), true));
  add(std::make_unique<Record>("slot:" + n[7], slot(std::int32_t(-70000)), true));
  // The unsigned values lie above the signed range of their width: read as a signed 32-bit number,
  // this one would come out as -294967296.
  add(std::make_unique<Record>("slot:" + n[8], slot(std::uint32_t(4000000000u)), true));
  // This is 4294967301; cut to 32 bits it would read 5.
  add(std::make_unique<Record>("slot:" + n[9], slot((1LL << 32) + 5), true));
  add(std::make_unique<Record>("slot:" + n[10], slot(7ULL), true));
  add(std::make_unique<Record>("slot:" + n[11], slot(1.5f), true));
  add(std::make_unique<Record>("slot:" + n[12], slot(0.1), true));
  add(std::make_unique<Record>("slot:" + n[13], std::make_unique<NoneSlot>(), true));
  add(std::make_unique<Record>("slot:" + n[14], slot(std::vector<std::string>{"a", "b"}), true));
  add(std::make_unique<Record>("slot:" + n[15], slot(std::vector<bool>{true, false}), true));
  add(std::make_unique<Record>("slot:" + n[16], slot(std::vector<std::int8_t>{-1, 2}), true));
  add(std::make_unique<Record>("slot:" + n[17], slot(std::vector<std::uint8_t>{200, 3}), true));
  add(std::make_unique<Record>("slot:" + n[18], slot(std::vector<std::int16_t>{-300, 4}), true));
  add(std::make_unique<Record>("slot:" + n[19], slot(std::vector<std::uint16_t>{60000, 5}), true));
  add(std::make_unique<Record>("slot:" + n[20], slot(std::vector<std::int32_t>{-70000, 6}), true));
  add(std::make_unique<Record>("slot:" + n[21], slot(std::vector<std::uint32_t>{4000000000u, 7}), true));
  add(std::make_unique<Record>("slot:" + n[22], slot(std::vector<long long>{(1LL << 32) + 5, -1}), true));
  add(std::make_unique<Record>("slot:" + n[23], slot(std::vector<unsigned long long>{(1ULL << 32) + 9, 8}), true));
  add(std::make_unique<Record>("slot:" + n[24], slot(std::vector<float>{1.5f, -2.5f}), true));
  add(std::make_unique<Record>("slot:" + n[25], slot(std::vector<double>{0.1, 0.2}), true));
}

// The process thread calls overrides of this class and uses records_, so it is joined first. stop
// runs here, while the records and counters still exist for anything it releases.
EpicsTestServer::~EpicsTestServer() {
  halt();
  stop();
}

// A second record of the same name would replace and destroy the first.
void EpicsTestServer::add(std::unique_ptr<Record> record) {
  const std::string name = record->name();
  records_[name] = std::move(record);
}

pvExistReturn EpicsTestServer::pvExistTest(const casCtx&, const char* name) {
  return records_.count(name) ? pverExistsHere : pverDoesNotExistHere;
}

pvAttachReturn EpicsTestServer::pvAttach(const casCtx&, const char* name) {
  auto it = records_.find(name);
  if (it == records_.end()) return S_casApp_pvNotFound;
  return *new TestPV(*this, *it->second);
}

// running_ is set first, or the new thread could find it false and end at once. Call halt before
// running again: assigning to a joinable std::thread terminates the program.
void EpicsTestServer::run() {
  running_ = true;
  thread_ = std::thread([this] {
    while (running_) process(0.05);
  });
}

// The flag is looked at between process steps, so the join waits for the current step to end. A
// repeated call finds nothing to join. The process thread itself must not call this.
void EpicsTestServer::halt() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
}

// A beacon_port of 0 picks a free one. 0x7F000001 is 127.0.0.1.
caServerSettings test_settings(std::uint16_t beacon_port) {
  caServerSettings s;
  s.serverPort = free_port();
  s.beaconPort = beacon_port ? beacon_port : free_port();
  s.interfaces = {0x7F000001};
  s.beaconAddresses = {{0x7F000001, s.beaconPort}};
  return s;
}

// The array limit of 1,000,000 bytes leaves room for the 160,000 of "test:big".
std::vector<std::string> client_environment(std::uint16_t port) {
  return {"EPICS_CA_ADDR_LIST=127.0.0.1", "EPICS_CA_AUTO_ADDR_LIST=NO",
          "EPICS_CA_SERVER_PORT=" + std::to_string(port), "EPICS_CA_MAX_ARRAY_BYTES=1000000",
          // No repeater to register with: beacons are not what these
          // clients test.
          "EPICS_CA_REPEATER_PORT=" + std::to_string(free_port())};
}

}  // namespace test
