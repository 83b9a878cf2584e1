#pragma once
// One client's connection to an EpicsPV: the user and host names the client
// gave, and the address its circuit comes from, which alone decides a grant
// of the PV (the names are the client's claim). Write access follows the PV's
// writability for that address, asked afresh at every write; the PV tells
// the client again when the IO's "writable" flag changes.
//
// Threads: made, asked and destroyed on the server's poll thread; the PV
// reaches it from setting threads only to post an access-rights event, under
// the PV's lock.

#include <atomic>
#include <cstdint>
#include <string>

#include "epics/caServer.h"

class EpicsPV;

class EpicsChannel : public casChannel {
 public:
  EpicsChannel(const casCtx& ctx, const char* user, const char* host, EpicsPV& pv);
  ~EpicsChannel() override;

  void setOwner(const char* user, const char* host) override;
  bool readAccess() const override;
  bool writeAccess() const override;
  // Releases the channel.
  void destroy() override;

  const std::string& user() const { return user_; }
  const std::string& host() const { return host_; }
  std::uint32_t peer() const { return peer_; }

  // The channels that exist now, in the whole process.
  static int instances() { return instances_.load(); }

 private:
  EpicsPV& pv_;
  std::string user_;
  std::string host_;
  std::uint32_t peer_ = 0;
  // The login refusal of the current write access was logged.
  mutable bool loginLogged_ = false;

  static std::atomic<int> instances_;
};
