#include "sim/RoomDevice.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "std/device.h"
#include "std/filesystem.h"
#include "std/sha256.h"

namespace sim {

namespace {

long long room_device_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Consecutive writes may arrive in one read: splits them into JSON values
// (booleans, numbers and strings, as clients write them).
std::vector<std::string> room_device_split(const std::string& text) {
  std::vector<std::string> values;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == '\n') {
      ++i;
      continue;
    }
    std::size_t end = i;
    if (text.compare(i, 4, "true") == 0) {
      end = i + 4;
    } else if (text.compare(i, 5, "false") == 0) {
      end = i + 5;
    } else if (text[i] == '"') {
      end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      end = std::min(end + 1, text.size());
    } else {
      while (end < text.size() && text[end] != 't' && text[end] != 'f' && text[end] != '"') ++end;
    }
    values.push_back(text.substr(i, end - i));
    i = end;
  }
  return values;
}

}  // namespace

RoomDevice::RoomDevice(std::string host, std::string device_path, std::string controller)
    : host_(std::move(host)), device_(std::move(device_path)), controller_(std::move(controller)) {
  root_ = device::path("/net/" + host_);
  const std::string c = device_ + "/" + controller_;
  const std::string t = device_ + "/control_point_table";
  std::error_code made;
  // The folders a controller keeps its uploaded files in.
  std::filesystem::create_directories(root_ + "/root/config/control", made);
  std::filesystem::create_directories(root_ + "/root/config/archive", made);
  publish("/net/primary_address_message", "\"127.0.0.1\"");
  publish(c + "/state", "\"ready\"");
  setPermits(true, true);
  publish(device_ + "/offset_correction/collecting", "false");
  publish(t + "/configuration_load_state", "0");
  publish(t + "/points_load_state", "0");
  publish(t + "/configuration_upload/file_hash", "\"\"");
  publish(t + "/points_upload/file_hash", "\"\"");
  publish(t + "/volumetric_slices_upload/file_hash", "\"\"");
  publish(t + "/volumetric_slices_upload/decompress_state", "\"\"");
  publish(t + "/timeslice_table/store_committed", "false");
  publish(t + "/volumetric_directory_name", "\"\"");
  publish(t + "/volumetric_slice_file_name", "\"\"");
  publish(t + "/volumetric_slice_pending_file_name", "\"\"");
  for (const char* name : {"/start_button", "/pause_button", "/stop_button", "/reset_button"}) makeButton(c + name);
  for (const char* name : {"/configuration_upload", "/points_upload", "/volumetric_slices_upload",
                           "/volumetric_slices_upload/delete_button", "/volumetric_slice_load"})
    makeButton(t + name);
  makeButton(device_ + "/offset_correction/sequence/start_button");
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

RoomDevice::~RoomDevice() {
  running_ = false;
  if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
  thread_.join();
  for (auto& [path, fd] : buttons_) ::close(fd);
  for (int fd : wake_)
    if (fd >= 0) ::close(fd);
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::string RoomDevice::valueFile(const std::string& io_path) const { return root_ + "/io" + io_path + "/value.json"; }

std::string RoomDevice::file(const std::string& device_path) const { return root_ + device_path; }

void RoomDevice::publish(const std::string& io_path, const std::string& json) {
  const std::string path = valueFile(io_path);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  filesystem::write_file(path, json, false);
}

std::string RoomDevice::value(const std::string& io_path) const { return filesystem::read_file(valueFile(io_path)); }

std::vector<std::string> RoomDevice::writes(const std::string& io_path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = writes_.find(io_path);
  return found == writes_.end() ? std::vector<std::string>() : found->second;
}

std::vector<std::string> RoomDevice::allWrites() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return all_;
}

void RoomDevice::makeButton(const std::string& io_path) {
  const std::string path = valueFile(io_path);
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::filesystem::remove(path, ignored);
  ::mkfifo(path.c_str(), 0666);
  // Held open for reading, so that writers never see a pipe without reader.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0) buttons_[io_path] = fd;
}

void RoomDevice::setRefused(bool refused) {
  // A controller that went away: its value files are gone.
  std::error_code ignored;
  if (refused)
    std::filesystem::rename(root_ + "/io", root_ + "/io.refused", ignored);
  else
    std::filesystem::rename(root_ + "/io.refused", root_ + "/io", ignored);
}

void RoomDevice::setWrongHash(bool wrong) { wrongHash_ = wrong; }
void RoomDevice::setDecompressError(bool failing) { decompressError_ = failing; }

void RoomDevice::setPermits(bool ready, bool stopping) {
  publish(device_ + "/" + controller_ + "/ready_permit", ready ? "true" : "false");
  publish(device_ + "/" + controller_ + "/stopping_permit", stopping ? "true" : "false");
}

void RoomDevice::run() {
  while (running_) {
    std::vector<pollfd> fds;
    std::vector<std::string> paths;
    fds.push_back({wake_[0], POLLIN, 0});
    paths.emplace_back();
    for (auto& [path, fd] : buttons_) {
      fds.push_back({fd, POLLIN, 0});
      paths.push_back(path);
    }
    const long long until = collectingUntilMs_.load();
    const int wait = until ? static_cast<int>(std::max(1LL, until - room_device_now_ms())) : 100;
    ::poll(fds.data(), fds.size(), wait);
    if (until && room_device_now_ms() >= until) {
      collectingUntilMs_ = 0;
      publish(device_ + "/offset_correction/collecting", "false");
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      std::string text;
      char buffer[256];
      long n = 0;
      while ((n = ::read(fds[i].fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
      for (const std::string& json : room_device_split(text)) onWrite(paths[i], json);
    }
  }
}

void RoomDevice::onWrite(const std::string& io_path, const std::string& json) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writes_[io_path].push_back(json);
    all_.push_back(io_path + "=" + json);
  }
  if (json == "true") onPressed(io_path);
}

std::string RoomDevice::uploadHash(const std::string& device_file) const {
  if (wrongHash_) return "0000";
  return sha256_file_hex(file(device_file));
}

void RoomDevice::onPressed(const std::string& io_path) {
  const std::string c = device_ + "/" + controller_;
  const std::string t = device_ + "/control_point_table";
  if (io_path == c + "/start_button") publish(c + "/state", "\"dosing\"");
  if (io_path == c + "/pause_button") publish(c + "/state", "\"paused\"");
  if (io_path == c + "/stop_button") publish(c + "/state", "\"stopped\"");
  if (io_path == c + "/reset_button") publish(c + "/state", "\"locked\"");
  if (io_path == t + "/configuration_upload") {
    publish(t + "/configuration_upload/file_hash", "\"" + uploadHash("/root/config/control/control_point_config.xml") + "\"");
    publish(t + "/configuration_load_state", "2");
  }
  if (io_path == t + "/points_upload") {
    publish(t + "/points_upload/file_hash", "\"" + uploadHash("/root/config/control/control_points.csv") + "\"");
    publish(t + "/points_load_state", "2");
  }
  if (io_path == t + "/volumetric_slices_upload")
    publish(t + "/volumetric_slices_upload/decompress_state", decompressError_ ? "\"error\"" : "\"completed\"");
  if (io_path == t + "/volumetric_slices_upload/delete_button")
    publish(t + "/volumetric_slices_upload/decompress_state", "\"deleted\"");
  if (io_path == device_ + "/offset_correction/sequence/start_button") {
    publish(device_ + "/offset_correction/collecting", "true");
    collectingUntilMs_ = room_device_now_ms() + kCollectingMs;
  }
}

}  // namespace sim
