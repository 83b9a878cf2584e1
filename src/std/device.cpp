#include "std/device.h"
#include "std/device_file_name.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "std/logging.h"

namespace device {

namespace {

std::string normalise(StringView text) {
  std::string root = text.str();
  if (root.empty()) return "/";
  if (root[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) root = std::string(cwd) + "/" + root;
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

struct Root {
  std::mutex mutex;
  std::string value;
  bool read = false;
};

Root& state() {
  static Root r;
  return r;
}

// The root under its lock; the environment is read on first use only, so
// later changes go through `set_root` (getenv races with setenv).
std::string current() {
  Root& r = state();
  std::lock_guard<std::mutex> lock(r.mutex);
  if (!r.read) {
    const char* env = std::getenv("QVA_ROOT");
    r.value = normalise(env ? env : "");
    r.read = true;
  }
  return r.value;
}

bool inside(const std::string& root, StringView path) {
  return path.size() >= root.size() && path.compare(0, root.size(), StringView(root)) == 0 &&
         (path.size() == root.size() || path[root.size()] == '/');
}

// Whether `path` is `folder` or lies below it; both are resolved host paths.
bool within(const std::string& folder, const std::string& path, bool strictly) {
  if (path == folder) return !strictly;
  if (folder == "/") return path.size() > 1 && path[0] == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The absolute host path of an existing path with every link and ".."
// resolved, or "" when it cannot be (a link that points nowhere). The kernel
// names the file it opened in a few calls; realpath asks at every part of the
// path, which costs more than the rest of serving a file from a folder deep
// below the root. realpath stays for a system without /proc.
std::string canonical(const std::string& existing) {
  const int fd = ::open(existing.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return {};
  char link[32];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[PATH_MAX + 1];
  const ssize_t length = ::readlink(link, target, PATH_MAX);
  ::close(fd);
  // A file removed meanwhile reads back with a " (deleted)" suffix, and one
  // outside this process's root (a path it cannot name) does not begin with
  // "/": realpath says what these are.
  if (length > 0 && target[0] == '/') {
    std::string out(target, static_cast<std::size_t>(length));
    const StringView deleted = " (deleted)";
    if (out.size() < deleted.size() || StringView(out).substr(out.size() - deleted.size()) != deleted) return out;
  }
  char* real = ::realpath(existing.c_str(), nullptr);
  if (real == nullptr) return {};
  std::string out = real;
  std::free(real);
  return out;
}

// The absolute host path with links and ".." resolved as far as it exists;
// the missing rest is appended as written, its ".." taken lexically (no link
// can hide in what does not exist). "" when it cannot be resolved, such as a
// link that points nowhere: writing through it would create its target.
std::string resolve(const std::string& host) {
  std::vector<std::string> missing;  // the last part first
  std::string existing = host;
  for (;;) {
    struct stat info;
    if (::lstat(existing.c_str(), &info) == 0) break;
    if (errno != ENOENT && errno != ENOTDIR) return {};
    std::size_t slash = existing.find_last_of('/');
    if (slash == std::string::npos) return {};
    missing.push_back(existing.substr(slash + 1));
    existing = slash == 0 ? "/" : existing.substr(0, slash);
  }
  std::string out = canonical(existing);
  if (out.empty()) return {};
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
    if (part->empty() || *part == ".") continue;
    if (*part == "..") {
      std::size_t slash = out.find_last_of('/');
      out = slash == 0 ? "/" : out.substr(0, slash);
      continue;
    }
    if (out != "/") out += '/';
    out += *part;
  }
  return out;
}

// "/net/<host>" when the device path lies below such a folder, else "". Each
// one stands for another controller: a link to that controller's device root
// (Qnet's view of the other node), so paths below it are confined to it.
std::string qnet_peer(StringView device_path) {
  const StringView prefix = "/net/";
  if (device_path.size() <= prefix.size() || device_path.substr(0, prefix.size()) != prefix) return {};
  const std::size_t end = device_path.find('/', prefix.size());
  const StringView host = device_path.substr(prefix.size(), end == StringView::npos ? StringView::npos : end - prefix.size());
  if (host.empty() || host == "." || host == "..") return {};
  return prefix.str() + host.str();
}

}  // namespace

std::string root() { return current(); }

std::string path(StringView device_path) {
  if (device_path.empty() || device_path[0] != '/') return device_path.str();
  std::string root = current();
  if (root == "/" || inside(root, device_path)) return device_path.str();
  return root + device_path.str();
}

std::string device_path(StringView host_path) {
  std::string root = current();
  if (root == "/" || !inside(root, host_path)) return host_path.str();
  if (host_path.size() == root.size()) return "/";
  return host_path.substr(root.size()).str();
}

std::string confined(StringView device_path, StringView folder, bool log) {
  auto refuse = [&](StringView why) {
    if (log) LOG("Error: ", "Path refused, ", why, ": '", device_path, "'");
    return std::string();
  };
  if (device_path.empty() || device_path[0] != '/') return refuse("it is not an absolute device path");
  const std::string root = current();
  // Below another controller's folder, that folder is the root the path must
  // stay in, wherever its link leads; a folder elsewhere still bounds it.
  const std::string peer = qnet_peer(device_path);
  const bool in_peer = !peer.empty() && (folder == "/" || qnet_peer(folder) == peer || folder == peer);
  const std::string real_root = resolve(in_peer ? path(peer) : root);
  const std::string real_folder = folder == "/" && in_peer ? real_root : resolve(path(folder));
  const std::string real = resolve(path(device_path));
  if (real_root.empty() || real_folder.empty() || real.empty()) return refuse("it cannot be resolved");
  if (!within(real_root, real_folder, false) || !within(real_folder, real, true))
    return refuse(folder == "/" ? std::string(in_peer ? "it leaves " + peer : "it leaves the device root")
                                : "it leaves " + folder.str());
  if (in_peer) return real;
  // Spelled under the root as given, which may itself be reached through a link.
  return root == "/" || real_root == root ? real : root + real.substr(real_root == "/" ? 0 : real_root.size());
}

std::string plain_file_name(StringView text) {
  std::string name = text.str();
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7f) c = '_';
  }
  if (name.empty()) return "_";
  if (name[0] == '.') name[0] = '_';
  return name;
}

void set_root(StringView text) {
  std::string value = normalise(text);
  Root& r = state();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.value = value;
  r.read = true;
  setenv("QVA_ROOT", value.c_str(), 1);
}

}  // namespace device
