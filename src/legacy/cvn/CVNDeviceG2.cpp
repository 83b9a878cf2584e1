#include "legacy/cvn/CVNDeviceG2.h"

#include <algorithm>
#include <fmt/format.h>

#include "SystemCore.h"
#include "legacy/cvn/CVNSystem.h"
#include "sim/legacy/LegacyInstrument.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace CVN_Controls32 {

namespace {

const char* callback_name(CVN_Callback callback) { return callback ? "callback" : "null"; }

// A file the instrument is sent: a device path confined to the root.
bool readable_device_file(const char* path, CVN_Return& result) {
  const std::string device_path = path ? path : "";
  const std::string host = device_path.empty() ? std::string() : device::confined(device_path);
  std::string content;
  if (host.empty() || !filesystem::read_file(host, content)) {
    result.set(CVN_FILE_ERROR, ("Cannot read " + device_path).c_str());
    return false;
  }
  return true;
}

}  // namespace

CVNDeviceG2::CVNDeviceG2(const HardwareEntry& entry) : CVNHardware(entry) {}

void CVNDeviceG2::Subscribe(CVNHardware* hardware, int updateId, int period) {
  logCall(fmt::format("Subscribe({}, {}, {})", hardware ? hardware->deviceName() : "null", updateId, period));
  if (auto core = this->core()) core->subscribe(this, hardware, updateId, period);
}

bool CVNDeviceG2::Announce(CVN_Return& result) {
  logCall("Announce()");
  std::string identity;
  if (!operate("Announce", result, [&identity](sim::LegacyInstrument& instrument) { identity = instrument.identity(); }))
    return false;
  if (result.word3 != 0) {
    char* buffer = reinterpret_cast<char*>(result.word3);
    const std::size_t length = std::min(identity.size(), kAnnounceBufferSize - 1);
    std::memcpy(buffer, identity.data(), length);
    buffer[length] = '\0';
  }
  return true;
}

bool CVNDeviceG2::AddHostToUpdateList(CVN_Return& result) {
  logCall("AddHostToUpdateList()");
  return operate("AddHostToUpdateList", result);
}

bool CVNDeviceG2::Initiate(int priority, CVN_Callback callback) {
  logCall(fmt::format("Initiate({}, {})", priority, callback_name(callback)));
  return operateLater("Initiate", callback);
}

bool CVNDeviceG2::Abort(int priority, CVN_Callback callback) {
  logCall(fmt::format("Abort({}, {})", priority, callback_name(callback)));
  return operateLater("Abort", callback);
}

bool CVNDeviceG2::ArmMap(CVN_Return& result) {
  logCall("ArmMap()");
  return operate("ArmMap", result);
}

bool CVNDeviceG2::InitiateMap(std::int32_t first, std::int32_t second, CVN_Return& result) {
  logCall(fmt::format("InitiateMap({}, {})", first, second));
  return operate("InitiateMap", result);
}

bool CVNDeviceG2::ClearError(CVN_Return& result) {
  logCall("ClearError()");
  return operate("ClearError", result);
}

bool CVNDeviceG2::ConfigureXMLFile(const char* path, int option, CVN_Return& result) {
  logCall(fmt::format("ConfigureXMLFile({}, {})", path ? path : "", option));
  return readable_device_file(path, result) && operate("ConfigureXMLFile", result);
}

bool CVNDeviceG2::UploadMap(const char* path, CVN_Return& result) {
  logCall(fmt::format("UploadMap({})", path ? path : ""));
  return readable_device_file(path, result) && operate("UploadMap", result);
}

void CVNDeviceG2::AnnounceAll(CVNSystem* system, CVN_Callback callback) {
  if (!system) return;
  auto core = system->core_;
  core->logCall(fmt::format("CVNDeviceG2::AnnounceAll({})", callback_name(callback)));
  // The job holds the instruments, not the entries, which a clear may end.
  std::vector<std::shared_ptr<sim::LegacyInstrument>> instruments;
  for (auto* hardware : core->hardware())
    if (auto* device = dynamic_cast<CVNDeviceG2*>(hardware)) instruments.push_back(device->instrumentPointer());
  core->post([instruments = std::move(instruments), callback] {
    for (const auto& instrument : instruments) {
      CVN_Return result{};
      if (auto failure = instrument->faults().take("Announce")) {
        result.set(failure->code, failure->text.c_str());
      } else if (!instrument->linkUp()) {
        result.set(CVN_LINK_DOWN, "Link down");
      } else {
        result.set(CVN_OK, instrument->identity().c_str());
      }
      if (callback) callback(result);
    }
  });
}

void CVNDeviceG2::PrepareDisconnect() { logCall("PrepareDisconnect()"); }

bool CVNDeviceG2::Disconnect(CVN_Return& result) {
  logCall("Disconnect()");
  if (auto core = this->core()) {
    core->disconnect(this);
  } else {
    detachSubscriber();
  }
  return operate("Disconnect", result);
}

void CVNDeviceG2::ResetLink() { logCall("ResetLink()"); }

}  // namespace CVN_Controls32
