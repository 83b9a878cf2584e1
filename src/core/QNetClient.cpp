#include "core/QNetClient.h"

#include <fcntl.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include "std/device.h"
#include "std/logging.h"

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
  for (auto& [path, fd] : files_) ::close(fd);
  files_.clear();
}

int QNetClient::openValueFile(const std::string& path) {
  auto found = files_.find(path);
  if (found != files_.end()) return found->second;
  // The path names an IO of the other controller: it must stay in that
  // controller's IO folder, whoever set it.
  const std::string io_folder = "/net/" + hostname.value.get() + "/io";
  std::string file = device::confined(io_folder + path + "/value.json", io_folder);
  if (file.empty()) return -1;
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open file. '", file, "'");
    return -1;
  }
  files_.emplace(path, fd);
  return fd;
}

bool QNetClient::writeOnce(const std::string& path, const std::string& json) {
  int fd = openValueFile(path);
  if (fd < 0) return false;
  bool ok = false;
  if (fd < FD_SETSIZE) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    timeval wait{1, 0};
    if (::select(fd + 1, nullptr, &set, nullptr, &wait) > 0) {
      // A plain file holds one value: each write replaces the previous one.
      struct stat info {};
      bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
      if (regular) ::lseek(fd, 0, SEEK_SET);
      ok = ::write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size());
      if (ok && regular) ok = ::ftruncate(fd, static_cast<off_t>(json.size())) == 0;
    }
  }
  if (ok) return true;
  LOG("Error: ", logging::errno_text(), " Failed to write to file. '", path, "'");
  ::close(fd);
  files_.erase(path);
  return false;
}

bool QNetClient::writeValueJSON(const std::string& path, const std::string& json) {
  std::lock_guard<std::mutex> lock(mutex_);
  return writeOnce(path, json) || writeOnce(path, json);
}
