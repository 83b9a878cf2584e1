#include "core/FilesWatcher.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <poll.h>
#include <unistd.h>

#include <boost/filesystem/path.hpp>
#include <cstring>

#include "std/device.h"
#include "std/logging.h"
#include "std/platform/threads.h"

namespace {

VTree files_watcher_defaults(const VTree& tree) { return VTree().set("hidden", true).merge(tree); }

// Room for ten events whose names have 255 characters.
constexpr std::size_t kBufferSize = 2720;

}  // namespace

FilesWatcher::FilesWatcher(const VTree& tree) : Component(files_watcher_defaults(tree)) {}

FilesWatcher::~FilesWatcher() { endThread(); }

void FilesWatcher::watchFile(const std::string& path, int mask, Callback callback) {
  // Device paths ("/root/qva") name files under the device root; a host path
  // already inside it stays as it is.
  const boost::filesystem::path split(device::path(path));
  std::lock_guard<std::mutex> lock(mutex_);
  pending_[split.parent_path().string()].push_back(Registration{std::move(callback), mask, split.filename().string()});
}

std::map<std::string, std::vector<FilesWatcher::Registration>> FilesWatcher::pendingRegistrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

void FilesWatcher::startService() {
  if (thread_.joinable()) return;
  const int fd = inotify_init();
  if (fd < 0) {
    LOG("Error: ", logging::errno_text(), " ", "inotify_init");
    return;
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  fd_ = fd;
  // Watched before this returns: a file changed right after the start (the
  // program file replaced once the system reports it is up) is not missed.
  watchPending();
  running_ = true;
  thread_ = std::thread([this] { run(); });
}

void FilesWatcher::watchPending() {
  std::map<std::string, std::vector<Registration>> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(pending_);
  }
  for (auto& [directory, registrations] : pending) {
    int mask = 0;
    for (const Registration& registration : registrations) mask |= registration.mask;
    const int wd = inotify_add_watch(fd_, directory.c_str(), static_cast<std::uint32_t>(mask));
    if (wd < 0) {
      LOG("Error: ", logging::errno_text(), " ", "inotify_add_watch: ", directory);
      continue;
    }
    for (Registration& registration : registrations) watches_.emplace(wd, std::move(registration));
  }
}

void FilesWatcher::run() {
  threads::set_name(threads::current_id(), "files_watcher");
  threads::set_priority(threads::current_id(), 10);
  alignas(inotify_event) char buffer[kBufferSize];
  while (running_.load()) {
    // poll takes any descriptor; a select set holds only those below
    // FD_SETSIZE, and a larger one would be written past its end.
    pollfd readable{fd_, POLLIN, 0};
    if (poll(&readable, 1, 500) <= 0) continue;
    const ssize_t length = read(fd_, buffer, sizeof(buffer));
    if (length == 0) break;
    if (length < 0) {
      LOG("Error: ", logging::errno_text(), " ", "reading inotify fd ", fd_);
      break;
    }
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
      if (event->len > 0) dispatch(event->wd, event->mask, event->name);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
  LOG("Files Watcher: exit");
}

void FilesWatcher::dispatch(int wd, std::uint32_t mask, const char* name) {
  auto [first, last] = watches_.equal_range(wd);
  for (auto it = first; it != last; ++it) {
    const Registration& registration = it->second;
    if (registration.file != name || (static_cast<std::uint32_t>(registration.mask) & mask) == 0) continue;
    try {
      registration.callback(mask);
    } catch (...) {
      // One failing watcher must not end the watching of every file.
      LOG("Error: ", "files watcher callback for ", name, ": ", logging::exception_text());
    }
    return;
  }
}

void FilesWatcher::endThread() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) {
    for (const auto& entry : watches_) inotify_rm_watch(fd_, entry.first);
    close(fd_);
  }
  fd_ = -1;
}

void FilesWatcher::stop0() {
  Component::stop0();
  endThread();
}

void FilesWatcher::stop1() {
  Component::stop1();
  if (thread_.joinable()) thread_.join();
}
