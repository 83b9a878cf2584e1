#pragma once
// The Channel Access server (protocol version 4.13): the roles of a server
// (`caServer`), its process variables (`casPV`) and one client's channel to a
// PV (`casChannel`). An application derives from the three and answers the
// library's questions; the server does all network work (name searches,
// beacons, the TCP circuits of the clients) inside `process`, on the thread
// that calls it, so that every callback into the server, the PVs and the
// channels runs on that thread. `casPV::postEvent` and
// `casChannel::postAccessRightsEvent` may be called from any thread: they
// only queue.
//
// PVs belong to the server once `pvAttach` has handed them over: `destroy`
// (by default delete) is called when the PV's last channel has gone, and a
// channel's `destroy` when its client clears it or goes away.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "epics/gdd.h"

class caServer;
class casPV;
class casChannel;
class caCircuit;
struct casSubscription;

// Where a request came from: the client's address ("a.b.c.d:port") and, on
// a circuit, the user and host names the client gave.
struct casCtx {
  std::string clientAddress;
  std::string user;
  std::string host;
};

// The IPv4 address and port of a client, host order.
struct caNetAddr {
  std::uint32_t ip = 0;
  std::uint16_t port = 0;
};

enum pvExistReturn { pverExistsHere, pverDoesNotExistHere };

struct pvAttachReturn {
  pvAttachReturn(casPV& pv) : pv(&pv) {}
  pvAttachReturn(caStatus status) : status(status) {}
  casPV* pv = nullptr;
  caStatus status = S_casApp_pvNotFound;
};

// The kinds of event a monitor selects: value, log (archive), alarm, property.
struct casEventMask {
  std::uint16_t bits = 0;
  bool any(casEventMask other) const { return (bits & other.bits) != 0; }
};

// What the server reads from its environment: the server port from
// EPICS_CAS_SERVER_PORT, else EPICS_CA_SERVER_PORT, else 5064; the beacon port
// from EPICS_CAS_BEACON_PORT, else EPICS_CA_REPEATER_PORT, else 5065;
// EPICS_CAS_INTF_ADDR_LIST, EPICS_CAS_BEACON_ADDR_LIST and
// EPICS_CAS_BEACON_PERIOD (15 s). On the simulated board (host commands not
// enabled) the server stays on the loopback whatever the variables say.
struct caServerSettings {
  std::uint16_t serverPort = 5064;
  std::uint16_t beaconPort = 5065;
  // IPv4 addresses (host order) to listen on; 0 is every interface.
  std::vector<std::uint32_t> interfaces{0x7F000001};
  // Where beacons go: address and port.
  std::vector<caNetAddr> beaconAddresses{{0x7F000001, 5065}};
  double beaconPeriod = 15.0;
  // The first beacon interval; each later one doubles up to the period.
  double firstBeaconInterval = 0.02;

  static caServerSettings fromEnvironment();
};

class casChannel {
 public:
  explicit casChannel(const casCtx& ctx);
  virtual ~casChannel();
  casChannel(const casChannel&) = delete;
  casChannel& operator=(const casChannel&) = delete;

  virtual void setOwner(const char* user, const char* host);
  virtual bool readAccess() const;
  virtual bool writeAccess() const;
  virtual void destroy();
  virtual void show(unsigned level) const;

  // Tells the client again what readAccess and writeAccess answer, when they
  // have changed. Any thread.
  void postAccessRightsEvent();

 private:
  friend class caCircuit;
  std::mutex link_mutex_;
  std::weak_ptr<caCircuit> circuit_;
  std::uint32_t sid_ = 0;
};

class casPV {
 public:
  explicit casPV(caServer& server);
  virtual ~casPV();
  casPV(const casPV&) = delete;
  casPV& operator=(const casPV&) = delete;

  virtual void show(unsigned level) const;
  // The first monitor of the PV was added; the last one has gone.
  virtual caStatus interestRegister();
  virtual void interestDelete();
  virtual caStatus beginTransaction();
  virtual void endTransaction();
  // Fills the prototype: a container of members with application types.
  virtual caStatus read(const casCtx& ctx, gdd& prototype);
  virtual caStatus write(const casCtx& ctx, const gdd& value);
  // A write whose client waits for its completion; by default `write`.
  virtual caStatus writeNotify(const casCtx& ctx, const gdd& value);
  virtual casChannel* createChannel(const casCtx& ctx, const char* user, const char* host);
  virtual aitEnum bestExternalType() const;
  virtual unsigned maxDimension() const;
  virtual std::uint32_t maxBound(unsigned dimension) const;
  virtual void destroy();
  virtual const char* getName() const = 0;

  // Sends the value to every monitor of the PV that selects one of the
  // mask's events. Any thread: the value is copied and queued.
  void postEvent(const casEventMask& select, const gdd& event);

  caServer& getCAS() const { return server_; }

 private:
  friend class caCircuit;
  caServer& server_;
  // Kept on the network thread.
  int channels_ = 0;
  int interests_ = 0;
  // The monitors, shared with posting threads.
  std::mutex subscriptions_mutex_;
  std::vector<std::shared_ptr<casSubscription>> subscriptions_;
};

class caServer {
 public:
  explicit caServer(const caServerSettings& settings = caServerSettings::fromEnvironment());
  virtual ~caServer();
  caServer(const caServer&) = delete;
  caServer& operator=(const caServer&) = delete;

  virtual pvExistReturn pvExistTest(const casCtx& ctx, const caNetAddr& client, const char* name);
  virtual pvExistReturn pvExistTest(const casCtx& ctx, const char* name);
  virtual pvAttachReturn pvAttach(const casCtx& ctx, const char* name);

  // Runs the network work for at most `delay` seconds on the calling thread.
  void process(double delay);
  // Says goodbye to every client (SERVER_DISCONN for each channel), closes
  // the circuits and the sockets, and destroys the PVs. Network thread, or
  // while no process step runs; the destructor does it too.
  void stop();

  casEventMask valueEventMask() const { return {1}; }
  casEventMask logEventMask() const { return {2}; }
  casEventMask alarmEventMask() const { return {4}; }

  // The ports in use (0 when the socket could not be opened).
  std::uint16_t tcpPort() const;
  const caServerSettings& settings() const;

  // What the server holds now; any thread.
  struct Counts {
    int circuits = 0;
    int channels = 0;
    int subscriptions = 0;
    int pvs = 0;
  };
  Counts counts() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The process step of the global server: runs the network work of every
// server made in this process for at most `delay` seconds.
//
// The packaged client library's common library (libCom) has a manager of the
// same names, loaded into every program of this build: ours stays out of the
// program's dynamic symbols, or each library would construct and destroy the
// other's object as its own.
class __attribute__((visibility("hidden"))) fdManager {
 public:
  void process(double delay);

 private:
  friend class caServer;
  std::mutex mutex_;
  std::vector<caServer*> servers_;
};
extern fdManager fileDescriptorManager __attribute__((visibility("hidden")));
