#include "core/QNetClient.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "std/device.h"
#include "std/logging.h"
#include "std/platform/mounts.h"

QNetClient::QNetClient(const VTree& tree)
    : Component(tree),
      hostname(VTree(this)
                   .set("name", "hostname")
                   .set("label", "Hostname")
                   .set("detail", "The hostname for the client node.")
                   .set("store", "network")) {}

QNetClient::~QNetClient() { closeFiles(); }

void QNetClient::closeFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [path, fd] : files_) mounts::close(fd);
  files_.clear();
}

int QNetClient::openValueFile(const std::string& path) {
  auto found = files_.find(path);
  if (found != files_.end()) return found->second;
  // The path names an IO of the other controller: it must stay in that
  // controller's IO folder, whoever set it.
  const std::string io_folder = "/net/" + hostname.value.get() + "/io";
  const std::string file = io_folder + path + "/value.json";
  if (device::confined(file, io_folder).empty()) return -1;
  int fd = mounts::open(file, O_RDWR | O_NONBLOCK, resmgr::process_credentials(), 0666);
  if (fd < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open file. '", device::path(file), "'");
    return -1;
  }
  files_.emplace(path, fd);
  return fd;
}

bool QNetClient::writeOnce(const std::string& path, const std::string& json) {
  int fd = openValueFile(path);
  if (fd < 0) return false;
  // A plain file holds one value: each write replaces the previous one. A
  // peer that takes no data now (a full pipe) refuses the write at once.
  mounts::Stat info;
  const bool regular = mounts::fstat(fd, info) == 0 && S_ISREG(info.mode);
  if (regular) mounts::seek(fd, 0, SEEK_SET);
  bool ok = mounts::write(fd, json.data(), json.size()) == static_cast<long>(json.size());
  if (ok && regular) ok = mounts::ftruncate(fd, static_cast<std::int64_t>(json.size())) == 0;
  if (ok) return true;
  LOG("Error: ", logging::errno_text(), " Failed to write to file. '", path, "'");
  mounts::close(fd);
  files_.erase(path);
  return false;
}

bool QNetClient::writeValueJSON(const std::string& path, const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeOnce(path, json) || writeOnce(path, json);
}
