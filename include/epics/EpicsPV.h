#pragma once
// What the Channel Access server sees of one vertex of the tree: a node, an
// IO or an attribute field. It answers the attribute reads of clients (value,
// units, precision, element count), takes their writes, and turns the
// vertex's value changes into monitor events. What it carries is chosen once,
// at construction: an attribute field carries itself, an IO its value field,
// anything else nothing (its value cannot be read, written or monitored). The
// units and the writability are those of the IO the value belongs to.
//
// Writes go through the write gate like every other write from outside
// (core/WriteGate.h): ownership, the IO's "readonly" attribute, its
// permission policy and through it the operation mode, and the login (only
// "value", "label", "detail" and "units" are written). Channel Access has no
// login: an IO that needs one on the browser's paths is read-only to every
// client the map does not grant it. A PV attached through a map entry with
// "write_hosts" lets a client whose circuit comes from one of those IPv4
// addresses write the IO's value past its "readonly" attribute and its
// login, and past nothing else: ownership and the policy still decide.
//
// Threads: the server calls every operation on its poll thread. The value
// subscriber runs on whichever thread sets the value; it fills the value
// container and posts the event there. The container and the channel list
// live in a state shared with the subscribers, under one lock, so the poll
// thread and the setting threads never touch them at once, and a PV that
// goes while a setter is inside its subscriber waits for it to finish.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Event.h"
#include "core/WriteGate.h"
#include "epics/caServer.h"

class EpicsChannel;
class EpicsServer;
class FieldBase;
class IOBase;
class Vertex;

class EpicsPV : public casPV {
 public:
  // `write_hosts`: the IPv4 addresses (host order) granted writes past the
  // IO's "readonly" attribute; empty for a PV not attached through a grant.
  EpicsPV(EpicsServer& server, Vertex& vertex, std::vector<std::uint32_t> write_hosts = {});
  ~EpicsPV() override;

  // --- the library's operations ------------------------------------------------
  caStatus interestRegister() override;
  void interestDelete() override;
  caStatus read(const casCtx& ctx, gdd& prototype) override;
  caStatus write(const casCtx& ctx, const gdd& value) override;
  casChannel* createChannel(const casCtx& ctx, const char* user, const char* host) override;
  aitEnum bestExternalType() const override;
  unsigned maxDimension() const override;
  std::uint32_t maxBound(unsigned dimension) const override;
  const char* getName() const override { return name_.c_str(); }

  // --- own operations ------------------------------------------------------------
  // Whether clients may not write: no value field, or the value field is not
  // writable.
  virtual bool isReadOnly() const;
  virtual std::string getUnits() const;
  virtual bool isUnset() const;
  // The write gate's answer for a client on this IPv4 address (host order)
  // with the user and host names it gave: "" when it may write. A grant of
  // the map lets that address past the IO's "readonly" and stands in for
  // the login that Channel Access cannot give; without a grant an IO that
  // needs a login on the browser's paths is read-only here.
  std::string writeRefusal(std::uint32_t peer, const std::string& user = {}, const std::string& host = {}) const;
  // Whether the refusal, if any, is the login's alone: the IO would be
  // writable to a client that the map granted.
  bool refusedForLogin(std::uint32_t peer) const;
  bool isReadOnlyFor(std::uint32_t peer) const { return !writeRefusal(peer).empty(); }

  // The attribute reads of the server's function table.
  caStatus readUnits(gdd& value);
  caStatus readMaxElements(gdd& value);
  caStatus readPrecision(gdd& value);
  caStatus readValue(gdd& value);

  const Vertex& vertex() const { return vertex_; }
  const FieldBase* valueField() const { return field_; }

  // The PVs and channels that exist now, in the whole process.
  static int instances() { return instances_.load(); }

 private:
  friend class EpicsChannel;
  struct State;

  void addChannel(EpicsChannel* channel);
  void removeChannel(EpicsChannel* channel);
  // The map grants this PV's value to the address.
  bool grants(std::uint32_t peer) const;
  OutsideWriter writerFor(std::uint32_t peer, const std::string& user, const std::string& host) const;

  EpicsServer& server_;
  Vertex& vertex_;
  FieldBase* field_ = nullptr;
  IOBase* io_ = nullptr;
  std::string name_;
  std::vector<std::uint32_t> writeHosts_;
  std::shared_ptr<State> state_;
  Disconnector canceller_;
  Disconnector writableCanceller_;

  static std::atomic<int> instances_;
};

// The IPv4 address (host order) of a client address "a.b.c.d:port"; 0 when
// it is none.
std::uint32_t epics_peer_address(const std::string& client_address);
