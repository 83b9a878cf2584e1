/*
 * Gives the test process one temporary folder of its own and deletes folder trees that may still
 * hold mounts. The first call of scratch_dir picks the base, sweeps out folders whose process is
 * gone, makes a new folder and points TMPDIR at it. The sweep and remove_tree share one path,
 * which detaches mounts before deleting. Only the pid in a folder's name ties it to its owner, so
 * the name pattern and the parsing in sweep_dead must change together.
 */
#include "support/Scratch.h"

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <boost/filesystem.hpp>

namespace test {
namespace {

constexpr const char* kPrefix = "qva-test-";

// /proc/self/mountinfo writes blanks, tabs, newlines and backslashes of a
// mount point as octal escapes.
std::string unescape_mount_point(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A backslash and three octal digits become one byte: \040 gives 4 * 8 = 32, a blank. Anything
    // else is copied as it stands.
    if (text[i] == '\\' && i + 3 < text.size()) {
      const std::string digits = text.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::vector<std::string> mounts_below(const std::string& dir) {
  std::vector<std::string> found;
  std::ifstream info("/proc/self/mountinfo");
  std::string line;
  // The slash keeps siblings out: for /tmp/a, the mount /tmp/a/x matches but /tmp/ab does not.
  const std::string prefix = dir + "/";
  while (std::getline(info, line)) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (!(fields >> id >> parent >> device >> root >> point)) continue;
    point = unescape_mount_point(point);
    if (point == dir || point.compare(0, prefix.size(), prefix) == 0) found.push_back(point);
  }
  // Deepest first, so that a mount inside another goes before it.
  std::sort(found.begin(), found.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return found;
}

namespace {

std::string base_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// Folders of test processes that are gone.
void sweep_dead(const std::string& base) {
  DIR* dir = ::opendir(base.c_str());
  if (!dir) return;
  // Names are gathered first and removed after closedir, so the folder does not change while it is
  // being read.
  std::vector<std::string> dead;
  while (dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.compare(0, std::char_traits<char>::length(kPrefix), kPrefix) != 0) continue;
    const std::string rest = name.substr(std::char_traits<char>::length(kPrefix));
    const std::size_t dash = rest.find('-');
    if (dash == std::string::npos || dash == 0) continue;
    char* end = nullptr;
    const long pid = std::strtol(rest.c_str(), &end, 10);
    // The number must end exactly at the dash: "123-ab" gives 123, while "12x-ab" is skipped.
    if (end != rest.c_str() + dash || pid <= 0) continue;
    // Signal 0 only probes. A failure with EPERM means that the process exists under another user,
    // so only ESRCH counts as gone.
    if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) dead.push_back(base + "/" + name);
  }
  ::closedir(dir);
  for (const std::string& folder : dead) remove_tree(folder);
}

}  // namespace

void unmount_below(const std::string& dir) {
  for (const std::string& point : mounts_below(dir)) {
    if (::umount2(point.c_str(), MNT_DETACH) == 0) continue;
    // Without the right to unmount, the FUSE helper still may, for mounts of
    // this user. The path is one of ours, quoted against blanks.
    const std::string command = "fusermount3 -u -z '" + point + "' > /dev/null 2>&1";
    [[maybe_unused]] const int status = std::system(command.c_str());
  }
}

void remove_tree(const std::string& dir) {
  if (dir.empty() || dir == "/") return;
  unmount_below(dir);
  boost::system::error_code ec;
  boost::filesystem::remove_all(dir, ec);
}

const std::string& scratch_dir() {
  static std::once_flag once;
  static std::string dir;
  std::call_once(once, [] {
    // The base must be read before TMPDIR is overwritten below, or the folder would be looked for
    // inside itself.
    const std::string base = base_dir();
    sweep_dead(base);
    std::string pattern = base + "/" + kPrefix + std::to_string(::getpid()) + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make the test process's scratch folder");
    dir = pattern;
    ::setenv("TMPDIR", dir.c_str(), 1);
  });
  return dir;
}

}  // namespace test
