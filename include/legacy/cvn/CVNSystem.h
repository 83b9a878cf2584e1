#pragma once
// The legacy device library's system: one per process, kept for its life.
// `LoadSystem` reads the legacy system file (legacy/cvn/README.md) and makes
// its loop controllers and hardware entries; each loop controller's `Start`
// starts the thread that delivers its loop's streams; `StartSystem` lets the
// streams flow. `StopSystem` ends the loops' threads and every subscription;
// `ClearSystem` destroys the entries (pointers handed out before are void).
// A second `LoadSystem` stops the system and replaces the lists; the entries
// it replaces stay valid, out of service, until `ClearSystem`.

#include <atomic>
#include <memory>
#include <vector>

#include "legacy/cvn/CVNBoard.h"
#include "legacy/cvn/CVNDeviceG2.h"
#include "legacy/cvn/CVNHardware.h"
#include "legacy/cvn/CVNLoopController.h"

namespace CVN_Controls32 {

class CVNRPCHost {
 public:
  // Answers whether the host serves; a host out of service answers false.
  bool Start();

 private:
  friend class detail::SystemCore;
  std::weak_ptr<detail::SystemCore> core_;
  std::atomic<bool> retired_{false};
};

// The RPC host of the loaded system; null while the system names none.
extern CVNRPCHost* thisDevice_RPCHost;

class CVNSystem {
 public:
  CVNSystem();
  ~CVNSystem();
  CVNSystem(const CVNSystem&) = delete;
  CVNSystem& operator=(const CVNSystem&) = delete;

  // The path is a device path; non-zero when the file was loaded.
  int LoadSystem(const char* path);
  bool StartSystem();
  void StopSystem();
  // In the file's order.
  std::vector<CVNLoopController*> GetLoops();
  std::vector<CVNHardware*> GetAllHardware();
  void ClearSystem();

 private:
  friend class CVNDeviceG2;
  std::shared_ptr<detail::SystemCore> core_;
};

}  // namespace CVN_Controls32
