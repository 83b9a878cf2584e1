#include "core/QNetClient.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/network.h"
#include "std/platform/mounts.h"

namespace {

constexpr int kQnetWaitMs = 1000;

// Reads the file to its end and rewinds: the next read of a served file then
// gives the value of that moment.
void qnet_client_read_to_end_and_rewind(int fd) {
  mounts::seek(fd, 0, SEEK_SET);
  char buffer[512];
  while (mounts::read(fd, buffer, sizeof buffer) > 0) {
  }
  mounts::seek(fd, 0, SEEK_SET);
}

}  // namespace

QNetClient::QNetClient(const VTree& tree)
    : Component(tree),
      hostname(VTree(this)
                   .set("name", "hostname")
                   .set("label", "Hostname")
                   .set("detail", "The hostname for the client node.")
                   .set("store", "network")) {}

QNetClient::~QNetClient() { closeFiles(); }

void QNetClient::stop0() {
  Component::stop0();
  enabled_.store(false);
  closeFiles();
}

void QNetClient::closeFiles() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [path, fd] : files_) mounts::close(fd);
  files_.clear();
}

std::string QNetClient::remotePath(const std::string& path) const {
  const std::string host = hostname.value.get();
  // The name becomes a path component and a command argument.
  if (!network::is_valid_host_name(host)) {
    LOG("Error: ", "Invalid host name '", host, "'");
    return {};
  }
  return "/net/" + host + path;
}

int QNetClient::openValueFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  return openLocked(path);
}

int QNetClient::openLocked(const std::string& path) {
  auto found = files_.find(path);
  if (found != files_.end()) return found->second;
  if (!enabled_.load()) return -1;
  const std::string io_folder = remotePath("/io");
  if (io_folder.empty()) return -1;
  const std::string file = io_folder + path + "/value.json";
  // The path names an IO of the other controller: it must stay in that
  // controller's IO folder, whoever set it.
  if (device::confined(file, io_folder).empty()) return -1;
  int fd = mounts::open(file, O_RDWR | O_NONBLOCK, resmgr::process_credentials(), 0666);
  if (fd < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open file. '", file, "'");
    return -1;
  }
  files_.emplace(path, fd);
  return fd;
}

void QNetClient::forget(const std::string& path, int fd) {
  mounts::close(fd);
  files_.erase(path);
}

void QNetClient::write(const std::string& path, const std::string& json, const std::function<void()>& on_failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = openLocked(path);
    if (fd >= 0) {
      bool ok = mounts::wait(fd, POLLOUT, kQnetWaitMs) > 0;
      if (ok) {
        // A file holds one value: each write replaces the previous one (a
        // served file takes the cut and treats each write as whole).
        mounts::Stat info;
        const bool regular = mounts::fstat(fd, info) == 0 && S_ISREG(info.mode);
        if (regular) ok = mounts::seek(fd, 0, SEEK_SET) == 0 && mounts::ftruncate(fd, 0) == 0;
        if (ok) ok = mounts::write(fd, json.data(), json.size()) == static_cast<long>(json.size());
        // A read of this descriptor would otherwise give what the file held
        // when it was opened, or nothing behind the bytes just written.
        if (ok && regular) qnet_client_read_to_end_and_rewind(fd);
      }
      if (ok) return;
      LOG("Error: ", logging::errno_text(), " Failed to write to file. '", remotePath("/io") + path + "/value.json", "'");
      forget(path, fd);
    }
  }
  on_failure();
}

void QNetClient::read(const std::string& path, std::string& out, const std::function<void()>& on_failure) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int fd = openLocked(path);
    if (fd >= 0) {
      bool ok = mounts::wait(fd, POLLIN, kQnetWaitMs) > 0;
      if (ok) {
        // Read to the end, so that the rewind below gives the value of
        // that moment at the next read; only the first part is handed on.
        std::string text;
        char buffer[512];
        long n = 0;
        while ((n = mounts::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        ok = n == 0 || (!text.empty() && (errno == EAGAIN || errno == EWOULDBLOCK));
        if (ok) {
          if (text.size() > kReadLimit) text.resize(kReadLimit);
          out = std::move(text);
          mounts::seek(fd, 0, SEEK_SET);
          return;
        }
      }
      LOG("Error: ", logging::errno_text(), " Failed to read to file. '", remotePath("/io") + path + "/value.json", "'");
      forget(path, fd);
    }
  }
  on_failure();
}

bool QNetClient::writeValueJSON(const std::string& path, const std::string& json) {
  bool result = true;
  write(path, json, [&] { write(path, json, [&] { result = false; }); });
  return result;
}

bool QNetClient::readValueJSON(const std::string& path, std::string& out) {
  bool result = true;
  read(path, out, [&] { read(path, out, [&] { result = false; }); });
  return result;
}

void QNetClient::writeFile(const std::string& path, const std::string& text) {
  const std::string file = remotePath(path);
  if (file.empty()) return;
  if (!mounts::write_file(file, text)) LOG("Error: ", logging::errno_text(), " Failed to write file. '", file, "'");
}

void QNetClient::copy(const std::string& source, const std::string& destination, bool folder) {
  const std::string remote = remotePath(destination);
  if (remote.empty()) return;
  const std::string from = mounts::host_path(source);
  const std::string to = mounts::host_path(remote);
  if (from.empty() || to.empty()) return;
  // Each path is one quoted word: nothing in a name reaches the shell.
  Command line("cp");
  if (folder) line.arg("-r");
  line.quotedArg(from).quotedArg(to).quiet().system();
}

void QNetClient::copyToHost(const std::string& source, const std::string& destination) {
  copy(source, destination, false);
}

void QNetClient::copyDirToHost(const std::string& source, const std::string& destination) {
  copy(source, destination, true);
}

namespace qnet {

bool is_io_path(const std::string& path) {
  if (path.size() < 2 || path.front() != '/' || path.back() == '/') return false;
  bool empty_segment = true;
  for (std::size_t i = 1; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '/') {
      if (empty_segment) return false;
      empty_segment = true;
      continue;
    }
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!plain) return false;
    empty_segment = false;
  }
  return !empty_segment;
}

bool read_file(const std::string& host, const std::string& path, std::string& out) {
  if (!network::is_valid_host_name(host)) return false;
  const std::string io_folder = "/net/" + host + "/io";
  const std::string file = io_folder + "/" + path;
  if (device::confined(file, io_folder).empty()) return false;
  return mounts::read_file(file, out);
}

void for_each_host(const std::function<void(const std::string& host)>& function) {
  std::vector<std::string> names;
  if (!mounts::read_dir("/net", names)) return;
  for (const std::string& name : names)
    if (name != "." && name != "..") function(name);
}

void for_each_other_host(const std::function<void(const std::string& host)>& function) {
  const std::string own = network::get_hostname();
  for_each_host([&](const std::string& host) {
    if (host != own) function(host);
  });
}

}  // namespace qnet
