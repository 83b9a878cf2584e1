#include "legacy/cvn/CVNSystem.h"

#include "SystemCore.h"
#include "sim/Machine.h"
#include "sim/legacy/LegacyBench.h"

namespace CVN_Controls32 {

bool CVNRPCHost::Start() {
  auto core = core_.lock();
  if (!core) return false;
  core->logCall("RPCHost.Start()");
  if (core->bench().faults().take("RPCHost.Start")) return false;
  return !retired_;
}

CVNSystem::CVNSystem() : core_(std::make_shared<detail::SystemCore>(sim::Machine::current()->legacyBench())) {}

CVNSystem::~CVNSystem() = default;

int CVNSystem::LoadSystem(const char* path) { return core_->load(path); }

bool CVNSystem::StartSystem() { return core_->start(); }

void CVNSystem::StopSystem() {
  core_->logCall("CVNSystem.StopSystem()");
  core_->stop();
}

std::vector<CVNLoopController*> CVNSystem::GetLoops() {
  core_->logCall("CVNSystem.GetLoops()");
  return core_->loops();
}

std::vector<CVNHardware*> CVNSystem::GetAllHardware() {
  core_->logCall("CVNSystem.GetAllHardware()");
  return core_->hardware();
}

void CVNSystem::ClearSystem() {
  core_->logCall("CVNSystem.ClearSystem()");
  core_->clear();
}

}  // namespace CVN_Controls32
