#pragma once
// Another controller of a treatment room as the room control interface sees
// it over Qnet: its IO value files under "net/<host>/io" below the device
// root, and its behaviour when a client writes them. Buttons are pipes, so
// every write arrives whole and in order; the device records each and
// answers as a controller of this platform would: its controller's buttons
// move "state", an upload press sets the load state to 2 and the file hash
// to the SHA-256 of the copied file, an archive press sets "decompress_state"
// and its delete button "deleted", the zero-offset start sets "collecting"
// for a while. Fault switches make the link refuse, give a wrong hash, a
// failing decompress or revoked permits.
//
// Threads: one thread of its own reads the buttons; the accessors may be
// used from any thread.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class RoomDevice {
 public:
  static constexpr unsigned kCollectingMs = 300;

  RoomDevice(std::string host, std::string device_path, std::string controller = "dose_controller");
  ~RoomDevice();
  RoomDevice(const RoomDevice&) = delete;
  RoomDevice& operator=(const RoomDevice&) = delete;

  const std::string& host() const { return host_; }
  const std::string& devicePath() const { return device_; }
  // The host path of the value file of an IO path of the device.
  std::string valueFile(const std::string& io_path) const;
  // The host path of a file of the device ("/root/...").
  std::string file(const std::string& device_path) const;
  // Writes the JSON value of an IO path.
  void publish(const std::string& io_path, const std::string& json);
  std::string value(const std::string& io_path) const;
  // The JSON values written to a button of the device, in order.
  std::vector<std::string> writes(const std::string& io_path) const;
  // Every button write as "<path>=<value>", in order.
  std::vector<std::string> allWrites() const;

  // Fault switches.
  void setRefused(bool refused);
  void setWrongHash(bool wrong);
  void setDecompressError(bool failing);
  void setPermits(bool ready, bool stopping);

 private:
  void makeButton(const std::string& io_path);
  void run();
  void onWrite(const std::string& io_path, const std::string& json);
  void onPressed(const std::string& io_path);
  std::string uploadHash(const std::string& device_file) const;

  std::string host_;
  std::string device_;
  std::string controller_;
  std::string root_;
  mutable std::mutex mutex_;
  std::map<std::string, int> buttons_;
  std::map<std::string, std::vector<std::string>> writes_;
  std::vector<std::string> all_;
  std::atomic<bool> wrongHash_{false};
  std::atomic<bool> decompressError_{false};
  std::atomic<bool> running_{true};
  std::atomic<long long> collectingUntilMs_{0};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace sim
