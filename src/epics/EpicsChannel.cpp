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

bool EpicsChannel::writeAccess() const { return !pv_.isReadOnlyFor(peer_); }

void EpicsChannel::destroy() { delete this; }
