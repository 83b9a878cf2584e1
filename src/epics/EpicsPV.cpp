/*
 * Serves one vertex of the tree as a Channel Access process variable. Reads go through the
 * server's function table and fill a gdd from the field; writes must pass the write gate before
 * they are set on the field. Changes arrive on whatever thread sets the value, so what they touch
 * sits in a shared State behind a mutex. Subscriptions hold State by shared_ptr and not the PV
 * itself, so a late change finds a null pv pointer instead of freed memory. Peer addresses are in
 * host byte order, with 0 for one that could not be parsed.
 */
#include "epics/EpicsPV.h"

#include <arpa/inet.h>

#include <algorithm>
#include <mutex>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/WriteGate.h"
#include "epics/EpicsChannel.h"
#include "epics/EpicsServer.h"
#include "epics/FormatAIT.h"
#include "epics/FormatGDD.h"
#include "formats/Format.h"

namespace {

// Reported as the precision of every PV, whatever its field holds.
constexpr std::uint32_t kPrecision = 4;

std::string dotted(std::uint32_t peer) {
  in_addr address{};
  address.s_addr = htonl(peer);
  char text[INET_ADDRSTRLEN] = {};
  return inet_ntop(AF_INET, &address, text, sizeof text) ? text : "?";
}

}  // namespace

// What the PV shares with the subscribers that run on setting threads.
struct EpicsPV::State {
  // Guards pv, container and channels; field is set once by the PV's constructor.
  std::mutex mutex;
  // Null once the PV is gone.
  EpicsPV* pv = nullptr;
  // Null when the vertex offers no value; changed() then does nothing.
  FieldBase* field = nullptr;
  // The last value read or posted.
  gdd container{gdd_app::value, aitEnumString};
  // Not owned: a channel adds itself in its constructor and removes itself in its destructor.
  std::vector<EpicsChannel*> channels;

  // Caller holds the mutex.
  void fill() {
    FormatGDD format(container);
    field->visitGet(format);
    container.setApplicationType(gdd_app::value);
    container.setTimeStamp(aitTimeStamp::now());
    // An unset field is still sent, but marked undefined and invalid so that a client can tell it
    // from a real value.
    if (field->isUnset())
      container.setStatSevr(kUndefinedAlarmStatus, kInvalidAlarmSeverity);
    else
      container.setStatSevr(0, 0);
  }

  // The value changed, on the setting thread.
  void changed() {
    // Held through the post, so the PV's destructor has to wait until pv is no longer in use here.
    std::lock_guard<std::mutex> lock(mutex);
    if (!pv || !field) return;
    fill();
    pv->postEvent(pv->getCAS().valueEventMask(), container);
  }

  // The IO's "writable" flag changed, on the changing thread.
  void accessChanged() {
    // Keeps the listed channels alive during the loop, since a channel's destructor needs this
    // mutex to remove itself.
    std::lock_guard<std::mutex> lock(mutex);
    for (EpicsChannel* channel : channels) channel->postAccessRightsEvent();
  }
};

std::atomic<int> EpicsPV::instances_{0};

std::uint32_t epics_peer_address(const std::string& client_address) {
  const std::string host = client_address.substr(0, client_address.find(':'));
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}

EpicsPV::EpicsPV(EpicsServer& server, Vertex& vertex, std::vector<std::uint32_t> write_hosts)
    : casPV(server),
      server_(server),
      vertex_(vertex),
      name_(vertex.getPath()),
      writeHosts_(std::move(write_hosts)),
      state_(std::make_shared<State>()) {
  // A field takes its parent as the IO, if the parent is one; an IO serves its value field. Any
  // other vertex leaves the PV without a field, which the methods below check for.
  if (FieldBase* field = vertex.asField()) {
    field_ = field;
    io_ = dynamic_cast<IOBase*>(field->getParent());
  } else if (auto* io = dynamic_cast<IOBase*>(&vertex)) {
    io_ = io;
    field_ = io->valueField();
  }
  state_->pv = this;
  state_->field = field_;
  if (io_) {
    // Open channels learn of a change of the IO's writability at once.
    writableCanceller_ =
        io_->writable.get(EVENT_VALUE_CHANGED).connect([state = state_] { state->accessChanged(); });
  }
  ++instances_;
}

EpicsPV::~EpicsPV() {
  canceller_();
  writableCanceller_();
  {
    // A subscriber already running on a setting thread finishes first.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pv = nullptr;
  }
  --instances_;
}

void EpicsPV::addChannel(EpicsChannel* channel) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->channels.push_back(channel);
}

void EpicsPV::removeChannel(EpicsChannel* channel) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  auto& list = state_->channels;
  list.erase(std::remove(list.begin(), list.end(), channel), list.end());
}

caStatus EpicsPV::interestRegister() {
  if (!field_) return S_casApp_pvNotFound;
  canceller_ = vertex_.get(EVENT_VALUE_CHANGED).connect([state = state_] { state->changed(); });
  return S_casApp_success;
}

void EpicsPV::interestDelete() {
  canceller_();
  // Emptied so that the destructor does not disconnect the same subscription twice; it relies on
  // an empty Disconnector being harmless to call.
  canceller_ = Disconnector();
}

// Dispatches to the read functions below, which EpicsServer::initialise installs by name.
caStatus EpicsPV::read(const casCtx&, gdd& prototype) { return EpicsServer::funcTable.read(*this, prototype); }

caStatus EpicsPV::write(const casCtx& ctx, const gdd& value) {
  if (!field_) return S_cas_badPVName;
  const OutsideWriter writer = writerFor(epics_peer_address(ctx.clientAddress), ctx.user, ctx.host);
  // Asked again on each write, whatever rights the channel reported before; a refusal leaves both
  // container and field untouched.
  if (const std::string reason = write_gate::refusal(*field_, writer); !reason.empty()) {
    write_gate::log_refusal(name_, writer, reason);
    return S_cas_noWrite;
  }
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    smartCopy(state_->container, value);
  }
  FormatAIT announced;
  field_->visitGet(announced);
  // Vectors, text pointers and values of no type take nothing from a client.
  if (!announced.writable) return S_casApp_success;
  // A text that is no number would reach a number as 0.
  if (ait_is_text(value.primitiveType()) && !ait_is_text(announced.type)) {
    // The probe's value is thrown away; only the success of the conversion counts. "12.5" passes
    // for a number field, "abc" is answered with S_cas_noConvert before the field is set.
    double probe = 0;
    if (!value.get(probe)) return S_cas_noConvert;
  }
  // The format needs a gdd it may write to, and value is const.
  gdd written = value;
  FormatGDD format(written);
  // Outside the lock: the field's change subscribers, this PV's among them,
  // run inside the set.
  field_->visitSet(format);
  return S_casApp_success;
}

// The channel registers itself with this PV and deletes itself in destroy().
casChannel* EpicsPV::createChannel(const casCtx& ctx, const char* user, const char* host) {
  return new EpicsChannel(ctx, user, host, *this);
}

aitEnum EpicsPV::bestExternalType() const {
  if (!field_) return aitEnumString;
  FormatAIT ait;
  field_->visitGet(ait);
  return ait.type;
}

// A vector has one dimension and a scalar none, so a PV without a field looks like a scalar.
unsigned EpicsPV::maxDimension() const {
  if (!field_) return 0;
  FormatBounds bounds;
  field_->visitGet(bounds);
  return bounds.isArray ? 1 : 0;
}

// The dimension argument is ignored, as maxDimension reports one at most.
std::uint32_t EpicsPV::maxBound(unsigned) const {
  if (!field_) return 1;
  FormatBounds bounds;
  field_->visitGet(bounds);
  return bounds.count;
}

bool EpicsPV::isReadOnly() const { return !field_ || !field_->isWritable(); }

// Address 0 is turned down outright because it stands for a failed parse, and an empty host list
// grants nobody.
bool EpicsPV::grants(std::uint32_t peer) const {
  // A grant covers the IO's value only.
  return io_ && field_ && field_ == io_->valueField() && peer != 0 &&
         std::find(writeHosts_.begin(), writeHosts_.end(), peer) != writeHosts_.end();
}

OutsideWriter EpicsPV::writerFor(std::uint32_t peer, const std::string& user, const std::string& host) const {
  OutsideWriter writer;
  const bool granted = grants(peer);
  writer.login = granted ? OutsideWriter::Login::Granted : OutsideWriter::Login::Impossible;
  writer.pastReadonly = granted;
  writer.name = "Channel Access host " + dotted(peer);
  // The host name is the client's claim, like the user's; the address is
  // what decides.
  if (!user.empty()) writer.name += " user " + user;
  if (!host.empty()) writer.name += " named " + host;
  return writer;
}

// An empty text means the write is allowed; EpicsChannel::writeAccess depends on that.
std::string EpicsPV::writeRefusal(std::uint32_t peer, const std::string& user, const std::string& host) const {
  if (!field_) return "no value";
  return write_gate::refusal(*field_, writerFor(peer, user, host));
}

// Asks the gate twice, the second time with only the login changed to Granted. If that clears the
// refusal, the login was the sole obstacle; a write that would still be refused gives false.
bool EpicsPV::refusedForLogin(std::uint32_t peer) const {
  if (!field_ || writeRefusal(peer).empty()) return false;
  OutsideWriter logged_in = writerFor(peer, {}, {});
  logged_in.login = OutsideWriter::Login::Granted;
  return write_gate::refusal(*field_, logged_in).empty();
}

std::string EpicsPV::getUnits() const {
  if (!io_) return std::string();
  return io_->units.get();
}

bool EpicsPV::isUnset() const { return !field_ || field_->isUnset(); }

caStatus EpicsPV::readUnits(gdd& value) {
  gdd_put_text(value, getUnits());
  return S_casApp_success;
}

caStatus EpicsPV::readMaxElements(gdd& value) {
  if (!field_) return S_cas_badPVName;
  FormatBounds bounds;
  field_->visitGet(bounds);
  value.put(static_cast<std::int32_t>(bounds.count));
  return S_casApp_success;
}

caStatus EpicsPV::readPrecision(gdd& value) {
  gdd_put_uint32(value, kPrecision);
  return S_casApp_success;
}

caStatus EpicsPV::readValue(gdd& value) {
  if (!field_) return S_cas_badPVName;
  // Setting threads refill the same container, so filling and copying share one lock; otherwise a
  // client could get a mix of two values.
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->fill();
  // Without a valid type there is nothing to copy; a failed copy below gets the same answer.
  if (state_->container.primitiveType() == aitEnumInvalid) return S_cas_noConvert;
  return smartCopy(value, state_->container) == S_casApp_success ? S_casApp_success : S_cas_noConvert;
}
