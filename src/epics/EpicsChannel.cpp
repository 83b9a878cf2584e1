#include "epics/EpicsChannel.h"

#include "epics/EpicsPV.h"

std::atomic<int> EpicsChannel::instances_{0};

EpicsChannel::EpicsChannel(const casCtx& ctx, const char* user, const char* host, EpicsPV& pv)
    : casChannel(ctx), pv_(pv), user_(user ? user : ""), host_(host ? host : ""),
      peer_(epics_peer_address(ctx.clientAddress)) {
  ++instances_;
  pv_.addChannel(this);
}

EpicsChannel::~EpicsChannel() {
  pv_.removeChannel(this);
  --instances_;
}

void EpicsChannel::setOwner(const char* user, const char* host) {
  user_ = user ? user : "";
  host_ = host ? host : "";
}

bool EpicsChannel::readAccess() const { return true; }

bool EpicsChannel::writeAccess() const {
  const std::string reason = pv_.writeRefusal(peer_, user_, host_);
  if (reason.empty()) {
    loginLogged_ = false;
    return true;
  }
  // A client whose library knows the rights never sends the refused write:
  // the login rule, which the browser does not share with Channel Access, is
  // told once per channel when it takes the write away.
  if (!loginLogged_ && pv_.refusedForLogin(peer_)) {
    loginLogged_ = true;
    write_gate::log_refusal(pv_.getName(), pv_.writerFor(peer_, user_, host_), reason);
  }
  return false;
}

void EpicsChannel::destroy() { delete this; }
