#pragma once
// The HID client calls of the device's operating system: connect to the HID
// service with a device match and callbacks, walk an inserted device's
// collections, attach a report, disconnect. In this build they reach the
// simulated machine's HID service (sim/HidService.h).
//
// Every call returns 0 (EOK) or an error number; connect sets errno too.
//
// Threads: the callbacks run on the service's thread, never two at once;
// `disconnect` waits for a callback under way to return.

#include <cstddef>
#include <cstdint>

namespace hid_client {

struct Connection;
struct Device;
struct Collection;
struct ReportInstance;
struct Report;

constexpr std::uint32_t kAnyVersion = 0xFFFFFFFF;
constexpr std::uint32_t kInputReport = 8;
constexpr std::uint32_t kVersion = 0x100;

struct DeviceMatch {
  std::uint32_t vendor_id = 0;
  std::uint32_t product_id = 0;
  std::uint32_t version_number = kAnyVersion;
};

struct Callbacks {
  void (*insertion)(Connection* connection, Device* device) = nullptr;
  void (*removal)(Connection* connection, Device* device) = nullptr;
  void (*report)(Connection* connection, Report* report, const void* data, std::uint32_t length,
                 std::uint32_t flags, void* user) = nullptr;
  void (*event)(Connection* connection, Device* device, std::uint32_t event, void* user) = nullptr;
};

struct ConnectParams {
  const char* path = nullptr;  // null: the default HID service
  std::uint32_t interface_version = kVersion;
  std::uint32_t library_version = kVersion;
  std::uint32_t flags = 0;
  std::uint32_t event_buffer_size = 0;  // 0: the default
  DeviceMatch* match = nullptr;
  void* user = nullptr;
  std::uint16_t callback_count = 0;
  Callbacks* callbacks = nullptr;
  std::uint16_t connect_wait = 0;
};

int connect(const ConnectParams& params, Connection** out);
int disconnect(Connection* connection);
// The device's top-level collections (parent null) or a collection's
// sub-collections; the list stays valid while the device is attached.
int get_collections(Device* device, Collection* parent, Collection*** list, std::uint16_t* count);
int collection_usage(Collection* collection, std::uint16_t* usage_page, std::uint16_t* usage);
int get_report_instance(Collection* collection, std::uint8_t report_id, std::uint32_t type, ReportInstance** out);
int num_buttons(ReportInstance* instance, std::uint32_t* count);
int report_attach(Connection* connection, Device* device, ReportInstance* instance, std::uint32_t flags,
                  std::size_t extra, Report** out);

}  // namespace hid_client
