#pragma once
// A second-generation device: announced, subscribed and disconnected by its
// node, with asynchronous initiate and abort.
//
// `Subscribe(hardware, id, period)` asks this device for the update stream
// `id` of `hardware` (itself, or a board reached through it): id 121 is the
// status stream, each model's ids its record kinds (legacy/cvn/README.md).
// The period is in ms (above 1), 1 for every acquisition of the instrument,
// or -1 for once at the subscription and again whenever the record changes.
// A null hardware is logged and delivers nothing.

#include "legacy/cvn/CVNHardware.h"

namespace CVN_Controls32 {

class CVNSystem;

class CVNDeviceG2 : public CVNHardware {
 public:
  explicit CVNDeviceG2(const HardwareEntry& entry);

  void Subscribe(CVNHardware* hardware, int updateId, int period);
  // Writes the instrument's identity, terminated, into the buffer whose
  // address is in `result.word3` (none when it is 0), never past
  // kAnnounceBufferSize bytes.
  bool Announce(CVN_Return& result);
  bool AddHostToUpdateList(CVN_Return& result);
  bool Initiate(int priority, CVN_Callback callback);
  bool Abort(int priority, CVN_Callback callback);
  bool ArmMap(CVN_Return& result);
  bool InitiateMap(std::int32_t first, std::int32_t second, CVN_Return& result);
  bool ClearError(CVN_Return& result);
  // The paths are device paths, confined to the device root.
  bool ConfigureXMLFile(const char* path, int option, CVN_Return& result);
  bool UploadMap(const char* path, CVN_Return& result);
  // Announces every device of the system on the completion thread and calls
  // `callback` once per device with its result (the identity as its text).
  static void AnnounceAll(CVNSystem* system, CVN_Callback callback);
  void PrepareDisconnect();
  // Ends every subscription made through this device or of it, waits for a
  // callback of its under way and leaves it without a subscriber.
  bool Disconnect(CVN_Return& result);
  void ResetLink();
};

}  // namespace CVN_Controls32
