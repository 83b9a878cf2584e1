#pragma once
// The device's HID service with the board's touch panel on it: clients
// connect with a device match and learn of matching devices through an
// insertion call; a client that attached a device's input report receives
// its reports. The panel (vendor 0x0461, product 0x0022) has one top-level
// collection whose first sub-collection holds the input report (type 8). A
// report is five bytes: the touch state (non-zero: pressed), then the raw x
// and the raw y as unsigned 16-bit little-endian values; raw 0 to 10000
// spans the 800 x 480 panel with both axes reversed.
//
// Threads: insertions and reports reach the clients on the service's own
// thread, one at a time and in the order they were queued. A disconnect waits
// for a call under way to that client to return, so a client may go away
// right after its disconnect.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/FaultSwitch.h"

namespace sim {

struct HidCollection {
  std::uint16_t usage_page = 0;
  std::uint16_t usage = 0;
  std::vector<HidCollection> children;
  bool input_report = false;  // the collection holds an input report
  std::uint32_t buttons = 0;
};

struct HidDevice {
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::uint32_t version = 0;
  std::vector<HidCollection> collections;
};

// What a client receives, on the service's thread.
class HidListener {
 public:
  virtual ~HidListener() = default;
  virtual void inserted(int device) = 0;
  virtual void report(int device, const std::vector<std::uint8_t>& data) = 0;
};

class HidService {
 public:
  static constexpr std::uint32_t kTouchVendor = 0x0461;
  static constexpr std::uint32_t kTouchProduct = 0x0022;
  static constexpr std::uint32_t kAnyVersion = 0xFFFFFFFF;
  static constexpr int kTouchPanel = 0;  // the device number of the panel
  static constexpr int kPanelWidth = 800;
  static constexpr int kPanelHeight = 480;

  // The process's service; its panel is plugged in from the start.
  static HidService& instance();

  HidService();
  ~HidService();
  HidService(const HidService&) = delete;
  HidService& operator=(const HidService&) = delete;

  // A client for the devices that match (version kAnyVersion: any). The
  // connection number, or -1 with the error of the connect fault switch.
  int connect(std::uint32_t vendor, std::uint32_t product, std::uint32_t version, HidListener* listener, int* error);
  // Announces each plugged matching device to the client.
  void announce(int connection);
  void disconnect(int connection);
  // The device's description; null for an unknown number.
  const HidDevice* device(int number) const;
  // The client receives the device's input reports from now on.
  bool attach(int connection, int device);

  // A report of the panel to every client that attached it.
  void report(const std::vector<std::uint8_t>& data);
  // The panel's report of a touch state and raw position.
  void touch(bool pressed, std::uint16_t raw_x, std::uint16_t raw_y);
  // The raw values that the panel reports for a point of the 800 x 480
  // panel (x to the right, y downwards), taken to the panel's edge.
  static std::uint16_t rawX(int x);
  static std::uint16_t rawY(int y);
  // Whether every queued insertion and report has been delivered.
  bool idle();

  FaultSwitch& connectFault() { return connect_fault_; }

 private:
  struct Client {
    std::uint32_t vendor, product, version;
    HidListener* listener;
    std::vector<int> attached;
  };
  void post(std::function<void()> work);
  void run();

  FaultSwitch connect_fault_;
  std::vector<HidDevice> devices_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<int, Client> clients_;
  int nextClient_ = 1;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool stopping_ = false;
  // Held while a client is called, and by a disconnect.
  std::mutex delivery_;
  std::thread thread_;
};

}  // namespace sim
