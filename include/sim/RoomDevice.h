#pragma once
// Another controller of a treatment room as the room control interface sees
// it over Qnet: its IO value files under "net/<host>/io" below the device
// root, and its behaviour when a client writes them. Buttons are pipes, so
// every write arrives whole and in order; the device records each and
// answers as a controller of this platform would: its controller's buttons
// move "state", an upload press sets the load state to 2 and the file hash
// to the SHA-256 of the copied file, an archive press sets "decompress_state"
// and its delete button "deleted", the zero-offset start sets "collecting"
// for a while. A start without the ready permit leaves the controller
// "locked"; a started run is "dosing" until it is "completed", paused,
// stopped (also by a revoked stopping permit) or reset to "ready". Fault switches make the link refuse, give a wrong hash, a
// failing decompress or revoked permits.
//
// Its digital pins ("ft1", "ft2", "fr1", "fr2" and "digital_expansion/d1" to
// "d4" under the device path) are value files with a "mode" each, inputs at
// low to begin with; the room's wiring (sim/RoomWiring.h) carries them.
//
// It also serves the live-data protocol on 127.0.0.1, as the device's web
// server would: a client's "subscribe" names value paths ("<io path>/value"),
// each "get" is answered with one "update" carrying the subscribed values
// that changed since that client's last "update", in the texts the
// program's own sessions write. A value is what its value file holds at the
// "get", so the client's own writes and the device's answers show alike.
//
// Threads: one thread of its own reads the buttons, another serves the
// links; the accessors may be used from any thread.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace sim {

class RoomDevice {
 public:
  static constexpr unsigned kCollectingMs = 300;
  // How long a started run doses before it completes, unless set.
  static constexpr unsigned kRunMs = 2000;
  // Where the uploads land on the device.
  static constexpr const char* kConfigurationFile = "/root/config/control/control_point_config.xml";
  static constexpr const char* kPointsFile = "/root/config/control/control_points.csv";
  static constexpr const char* kArchiveFile = "/root/config/archive/volumetric_slices.tar.gz";
  // The digital pins, below the device path.
  static constexpr const char* kPins[] = {"ft1", "ft2", "fr1", "fr2", "digital_expansion/d1", "digital_expansion/d2",
                                          "digital_expansion/d3", "digital_expansion/d4"};

  // Serves the live-data links on 127.0.0.1:port (0: an ephemeral port).
  RoomDevice(std::string host, std::string device_path, std::string controller = "dose_controller", int port = 0);
  ~RoomDevice();
  RoomDevice(const RoomDevice&) = delete;
  RoomDevice& operator=(const RoomDevice&) = delete;

  // The devices of the "room_devices" section of "sim/machine.json", a list
  // of {"host", "device_path", "controller_name", "port", "run_ms"};
  // "controller_name" defaults to "dose_controller", "port" to 0 (an
  // ephemeral port) and "run_ms" to kRunMs. An
  // entry with a host name that is no plain node name, a device path that is
  // no IO path or a controller name that is no single segment is logged and
  // left out. None under the host's own root: "net" there is not ours.
  static std::vector<std::unique_ptr<RoomDevice>> fromDocument(const std::string& document);

  const std::string& host() const { return host_; }
  const std::string& devicePath() const { return device_; }
  const std::string& controller() const { return controller_; }
  // The live-data port; 0 when it could not listen.
  int port() const;
  // Live-data links open now.
  int openLinks() const;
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

  // The "update" text of one link for the subscribed entries
  // (path, JSON value, time stamp), in the order given.
  static std::string updateText(const std::vector<std::tuple<std::string, std::string, std::uint64_t>>& entries);

  // Fault switches. A refused device is gone: its value files cannot be
  // reached, its links are dropped and new ones refused.
  void setRefused(bool refused);
  bool refused() const { return refused_.load(); }
  // Ends the open links without a closing handshake; new ones are taken.
  void dropLinks();
  void setWrongHash(bool wrong);
  void setDecompressError(bool failing);
  // The controller's permits; a revoked stopping permit stops a run.
  void setPermits(bool ready, bool stopping);
  void setRunMs(unsigned milliseconds);

 private:
  void makeButton(const std::string& io_path);
  void run();
  void onWrite(const std::string& io_path, const std::string& json);
  void onPressed(const std::string& io_path);
  std::string uploadHash(const std::string& device_file) const;

  struct LiveServer;

  std::string host_;
  std::string device_;
  std::string controller_;
  std::string root_;
  mutable std::mutex mutex_;
  // Held while a value file is written or served, so that no reader of the
  // device's own sees a file half written.
  mutable std::mutex files_mutex_;
  std::map<std::string, int> buttons_;
  std::map<std::string, std::vector<std::string>> writes_;
  std::vector<std::string> all_;
  std::atomic<bool> refused_{false};
  std::atomic<bool> wrongHash_{false};
  std::atomic<bool> decompressError_{false};
  std::atomic<bool> running_{true};
  std::atomic<long long> collectingUntilMs_{0};
  std::atomic<long long> dosingUntilMs_{0};
  std::atomic<unsigned> runMs_{kRunMs};
  std::atomic<bool> readyPermit_{true};
  int wake_[2] = {-1, -1};
  std::thread thread_;
  // Last: it reads the value files until it is gone.
  std::unique_ptr<LiveServer> live_;
};

}  // namespace sim
