#include "std/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <climits>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <set>

#include "std/command.h"
#include "std/device.h"
#include "std/logging.h"

namespace fs = boost::filesystem;

namespace filesystem {

namespace {

// ---- process-wide program texts ----

struct ProgramPaths {
  std::mutex mutex;
  std::string program;
  std::string base_dir;
  ProgramPaths() {
    boost::system::error_code ec;
    fs::path cwd = fs::current_path(ec);
    base_dir = ec ? std::string("/") : cwd.string();
  }
};

// Made during static initialisation so that the base directory is the
// directory the process started in.
ProgramPaths& program_paths() {
  static ProgramPaths paths;
  return paths;
}
[[maybe_unused]] const bool program_paths_made = (program_paths(), true);

// ---- writing ----

// Writes all of the text, continuing after short writes and interruptions.
bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool write_with_flags(const std::string& path, std::string_view text, int flags, bool sync) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open file. '", path, "'");
    return false;
  }
  bool ok = write_all(fd, text.data(), text.size());
  if (!ok) LOG("Error: ", logging::errno_text(), " Failed to write file. '", path, "'");
  if (ok && sync && ::fsync(fd) != 0) {
    LOG("Error: ", logging::errno_text(), " Failed to sync file. '", path, "'");
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    LOG("Error: ", logging::errno_text(), " Failed to close file. '", path, "'");
    ok = false;
  }
  return ok;
}

void log_read_exception(const std::string& path) {
  LOG("Error: ", "Unexpected exception during file read\n\r\t", path, "\n\r\t", logging::exception_text());
}

// ---- dates ----

std::string http_date(std::time_t time) {
  static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm utc;
  if (gmtime_r(&time, &utc) == nullptr) return {};
  char text[64];
  // Names from fixed tables: the HTTP date is the same in every locale.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday], utc.tm_mday,
                months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

// ---- recursive listing ----

void visit(const std::string& dir, const std::string& relative, std::set<std::string>& open_dirs,
           const std::function<void(const std::string&)>& on_file) {
  std::string full = dir + relative;
  if (is_directory(full)) {
    // A link back to a folder being listed would recurse for ever.
    std::string real = canonical(full);
    if (real.empty() || !open_dirs.insert(real).second) return;
    read_dir(full, [&](const std::string& name) { visit(dir, relative + "/" + name, open_dirs, on_file); });
    open_dirs.erase(real);
  } else {
    on_file(relative);
  }
}

// ---- tar ----

constexpr std::size_t kBlock = 512;

std::size_t round_up(std::size_t size) { return (size + kBlock - 1) / kBlock * kBlock; }

std::string entry_name(const char* header) {
  std::size_t n = 0;
  while (n < 100 && header[n] != '\0') ++n;
  return std::string(header, n);
}

// Up to 11 octal digits at offset 124, ending at a NUL or blank.
std::size_t entry_size(const char* header) {
  std::size_t size = 0;
  for (int i = 0; i < 11; ++i) {
    char c = header[124 + i];
    if (c < '0' || c > '7') break;
    size = size * 8 + static_cast<std::size_t>(c - '0');
  }
  return size;
}

// The entry's path below the destination without "." elements; false when
// the name must be refused (absolute, or stepping out with "..").
bool safe_relative(const std::string& name, std::string& out) {
  out.clear();
  if (!name.empty() && name[0] == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return true;
}

// True when the folder, with links resolved, lies in the destination: a link
// planted in the destination must not carry files elsewhere.
bool inside_destination(const std::string& folder, const std::string& real_destination) {
  std::string real = canonical(folder);
  return !real.empty() &&
         (real == real_destination ||
          (real.compare(0, real_destination.size(), real_destination) == 0 &&
           (real_destination == "/" || real[real_destination.size()] == '/')));
}

bool extract_file(const std::string& full, const char* data, std::size_t size) {
  // O_NOFOLLOW: an existing link in the place of the file is not written through.
  int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return true;  // a file that cannot be created is skipped
  bool ok = write_all(fd, data, size);
  if (!ok) LOG("Error: ", logging::errno_text(), " Failed to write file. '", full, "'");
  if (::close(fd) != 0 && ok) {
    LOG("Error: ", logging::errno_text(), " Failed to write file. '", full, "'");
    ok = false;
  }
  return ok;
}

}  // namespace

// ---------------------------------------------------------------- whole files

bool read_file(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    ::close(fd);
    return false;
  }
  bool ok = true;
  try {
    std::string content;
    // Regular files are read with one allocation; devices and pipes report no size.
    if (S_ISREG(info.st_mode)) content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    if (ok) out = std::move(content);
  } catch (...) {
    log_read_exception(path);
    ok = false;
  }
  ::close(fd);
  return ok;
}

std::string read_file(const std::string& path) {
  std::string out;
  if (!read_file(path, out)) return {};
  return out;
}

bool read_regular_file(const std::string& path, std::string& out, std::size_t max_bytes, std::string& error) {
  // Looked at before it is opened: opening a FIFO waits for a writer, and
  // opening a device may act on it.
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    error = logging::errno_text();
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    error = "not a regular file";
    return false;
  }
  const std::string too_large = "larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uint64_t>(info.st_size) > max_bytes) {
    error = too_large;
    return false;
  }
  // Checked again on what was opened, in case the name was replaced meanwhile.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = logging::errno_text();
    return false;
  }
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  std::string content;
  content.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), max_bytes));
  char buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = logging::errno_text();
      ok = false;
      break;
    }
    if (n == 0) break;
    // A file that grows while it is read stops at the limit.
    if (content.size() + static_cast<std::size_t>(n) > max_bytes) {
      error = too_large;
      ok = false;
      break;
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (ok) out = std::move(content);
  return ok;
}

bool read_lines(const std::string& path, const std::function<void(const std::string& line)>& on_line) {
  try {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    std::string line;
    while (std::getline(in, line, in.widen('\n'))) on_line(line);
    return in.eof() && !in.bad();
  } catch (...) {
    log_read_exception(path);
    return false;
  }
}

bool write_file(const std::string& path, std::string_view text, bool sync) {
  return write_with_flags(path, text, O_WRONLY | O_CREAT | O_TRUNC | (sync ? O_DSYNC : 0), sync);
}

bool append_file(const std::string& path, std::string_view text, bool sync) {
  return write_with_flags(path, text, O_WRONLY | O_CREAT | O_APPEND | (sync ? O_DSYNC : 0), sync);
}

bool write_file_atomic(const std::string& path, std::string_view text, bool sync) {
  static std::atomic<unsigned> counter{0};
  std::string temporary = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  if (!write_with_flags(temporary, text, O_WRONLY | O_CREAT | O_EXCL, sync)) {
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    LOG("Error: ", logging::errno_text(), " Failed to replace file. '", path, "'");
    ::unlink(temporary.c_str());
    return false;
  }
  if (sync) {
    // The rename itself is durable only once the folder is synced.
    std::string folder = parent_path(path);
    int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      ::fsync(fd);
      ::close(fd);
    }
  }
  return true;
}

void remove_atomic_leftovers(const std::string& dir) {
  const int own = ::getpid();
  for (const std::string& name : read_dir(dir)) {
    // <file>.tmp.<pid>.<number>
    const std::size_t number_dot = name.rfind('.');
    if (number_dot == std::string::npos || number_dot == 0) continue;
    const std::size_t pid_dot = name.rfind('.', number_dot - 1);
    if (pid_dot == std::string::npos || pid_dot < 5 || name.compare(pid_dot - 4, 4, ".tmp") != 0) continue;
    const std::string_view pid_text(name.data() + pid_dot + 1, number_dot - pid_dot - 1);
    const std::string_view number_text(name.data() + number_dot + 1, name.size() - number_dot - 1);
    auto digits = [](std::string_view text) {
      return !text.empty() && text.size() <= 10 &&
             std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(pid_text) || !digits(number_text)) continue;
    const long pid = std::stol(std::string(pid_text));
    // A live writer may still rename its file into place.
    if (pid != own && pid <= INT_MAX && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM)) continue;
    const std::string path = dir + "/" + name;
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) LOG("Removed leftover temporary file '", path, "'");
    else LOG("Error: ", logging::errno_text(), " Failed to remove file. '", path, "'");
  }
}

bool create_file(const std::string& path) {
  std::ofstream out(path, std::ios::out | std::ios::trunc);
  return true;
}

bool sync_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_SYNC | O_CLOEXEC);
  if (fd < 0) return false;
  ::fsync(fd);
  ::close(fd);
  return true;
}

std::uint32_t file_size(const std::string& path) {
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) {
    LOG("Error: ", "[FILESYSTEM] File Read Error ", path);
    return 0;
  }
  in.seekg(0, std::ios::end);
  std::streampos end = in.tellg();
  return end == std::streampos(-1) ? 0 : static_cast<std::uint32_t>(end);
}

int line_count(const std::string& path) {
  std::ifstream in(path);
  if (!in.is_open()) {
    LOG("Error: ", "[FILESYSTEM] File Read Error ", path);
    return 0;
  }
  int count = 0;
  std::string line;
  while (std::getline(in, line)) ++count;
  return count;
}

// ---------------------------------------------------------------- paths

bool exists(const std::string& path) {
  boost::system::error_code ec;
  fs::file_status status = fs::status(path, ec);
  if (ec) return false;
  return status.type() != fs::file_not_found && status.type() != fs::status_error;
}

bool is_directory(const std::string& path) {
  boost::system::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && status.type() == fs::directory_file;
}

bool is_subpath(const std::string& parent, const std::string& path) {
  boost::system::error_code ec;
  fs::path p = fs::canonical(parent, ec);
  if (ec) return false;
  fs::path c = fs::canonical(path, ec);
  if (ec) return false;
  auto pi = p.begin();
  auto ci = c.begin();
  for (; pi != p.end(); ++pi, ++ci) {
    if (ci == c.end() || *pi != *ci) return false;
  }
  return ci != c.end();
}

std::string parent_path(const std::string& path) { return fs::path(path).parent_path().string(); }

std::string filename(const std::string& path) { return fs::path(path).filename().string(); }

std::string extension(const std::string& path) { return fs::path(path).extension().string(); }

std::string modified_date(const std::string& path) {
  if (!exists(path)) return {};
  boost::system::error_code ec;
  std::time_t time = fs::last_write_time(path, ec);
  if (ec) {
    LOG("Error: ", ec.value(), " ", ec.message(), " ", path);
    return {};
  }
  return http_date(time);
}

// ---------------------------------------------------------------- directories

bool create_dir(const std::string& path) {
  if (exists(path)) return true;
  boost::system::error_code ec;
  fs::create_directories(path, ec);
  if (ec) {
    LOG("Error: ", "create_dir() ", ec.message(), " (", ec.value(), ") '", path, "'");
    return false;
  }
  return true;
}

void read_dir(const std::string& dir, const std::function<void(const std::string& name)>& on_name) {
  if (::access(dir.c_str(), F_OK) != 0) return;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return;
  try {
    while (struct dirent* entry = ::readdir(handle)) {
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      on_name(entry->d_name);
    }
  } catch (...) {
    ::closedir(handle);
    throw;
  }
  ::closedir(handle);
}

std::vector<std::string> read_dir(const std::string& dir) {
  std::vector<std::string> names;
  read_dir(dir, [&](const std::string& name) { names.push_back(name); });
  return names;
}

void read_dir_recursive(const std::string& dir, const std::function<void(const std::string& relative)>& on_file) {
  std::set<std::string> open_dirs;
  std::string real = canonical(dir);
  if (!real.empty()) open_dirs.insert(real);
  read_dir(dir, [&](const std::string& name) { visit(dir, name, open_dirs, on_file); });
}

std::vector<std::string> read_dir_recursive(const std::string& dir) {
  std::vector<std::string> paths;
  read_dir_recursive(dir, [&](const std::string& relative) { paths.push_back(relative); });
  return paths;
}

void clear_dir(const std::string& dir) {
  if (!exists(dir)) return;
  for (fs::directory_iterator it(dir), end; it != end; ++it) fs::remove_all(it->path());
}

void remove(const std::string& path) {
  boost::system::error_code ec;
  fs::remove(path, ec);
  if (ec) LOG("Error: ", ec.value(), " ", ec.message(), " ", path);
}

bool rename(const std::string& from, const std::string& to) {
  boost::system::error_code ec;
  fs::rename(from, to, ec);
  if (ec) {
    LOG("Error: ", ec.value(), " ", ec.message(), " ", from, " ", to);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------- program paths

void set_program(const std::string& program, const std::string& directory) {
  fs::path dir(directory);
  if (fs::status(dir).type() != fs::directory_file) dir = dir.parent_path();
  if (!dir.has_root_directory()) {
    fs::path cwd = fs::current_path();
    dir = fs::absolute(fs::relative(dir, cwd), cwd);
  }
  ProgramPaths& paths = program_paths();
  std::lock_guard<std::mutex> lock(paths.mutex);
  paths.program = program;
  paths.base_dir = dir.string();
}

std::string program() {
  ProgramPaths& paths = program_paths();
  std::lock_guard<std::mutex> lock(paths.mutex);
  return paths.program;
}

std::string base_dir() {
  ProgramPaths& paths = program_paths();
  std::lock_guard<std::mutex> lock(paths.mutex);
  return paths.base_dir;
}

std::string absolute(const std::string& path) {
  return fs::absolute(fs::path(path), fs::path(base_dir())).lexically_normal().string();
}

std::string canonical(const std::string& path) {
  boost::system::error_code ec;
  fs::path result = fs::canonical(fs::path(path), fs::path(base_dir()), ec);
  return ec ? std::string() : result.string();
}

std::string install_path() { return device::path("/root/qva"); }

std::string install_dir() { return device::path("/root"); }

std::string install_name() { return "qva"; }

// ---------------------------------------------------------------- archives

bool untar(const char* data, std::size_t size, const std::string& destination) {
  if (!create_dir(destination)) return false;
  if (size <= kBlock) return true;
  std::string real_destination = canonical(destination);
  if (real_destination.empty()) {
    LOG("Error: ", "Fail to untar: ", destination, " is not reachable");
    return false;
  }
  bool ok = true;
  std::size_t position = 0;
  while (position + kBlock <= size) {
    const char* header = data + position;
    bool all_zero = true;
    for (std::size_t i = 0; i < kBlock && all_zero; ++i) all_zero = header[i] == '\0';
    if (all_zero) return ok;

    std::string name = entry_name(header);
    std::size_t length = entry_size(header);
    char type = header[156];
    std::size_t data_start = position + kBlock;
    if (length > size - data_start) {
      LOG("Error: ", "Fail to untar: ", name, " runs past the end of the archive");
      return false;
    }
    try {
      if (type == '0' || type == '5') {
        std::string relative;
        if (!safe_relative(name, relative)) {
          LOG("Error: ", "Fail to untar: refused entry '", name, "'");
          ok = false;
        } else if (!relative.empty()) {
          std::string full = (fs::path(destination) / relative).string();
          std::string folder = type == '0' ? parent_path(full) : full;
          if (!create_dir(folder)) {
            ok = false;
          } else if (!inside_destination(folder, real_destination)) {
            LOG("Error: ", "Fail to untar: refused entry '", name, "' (leaves the destination)");
            ok = false;
          } else if (type == '0' && !extract_file(full, data + data_start, length)) {
            ok = false;
          }
        }
      }
    } catch (const std::exception& e) {
      LOG("Error: ", "Fail to untar: ", e.what());
      return false;
    }
    // Links, extended headers and other types are skipped together with their data.
    std::size_t padded = round_up(length);
    if (padded > size - data_start) return ok;
    position = data_start + padded;
  }
  return ok;
}

bool untar_gz(const std::string& path, const std::string& destination, std::size_t max_bytes) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    LOG("Error: ", "Failed to open .gz file");
    return false;
  }
  gzFile gz = gzdopen(fd, "rb");
  if (gz == nullptr) {
    LOG("Error: ", "Failed to gzdopen .gz file");
    ::close(fd);
    return false;
  }
  constexpr std::size_t kStep = 10 * 1024 * 1024;
  constexpr unsigned kRead = 1024 * 1024;
  std::vector<char> buffer;
  std::size_t total = 0;
  for (;;) {
    if (buffer.size() - total < kRead) buffer.resize(buffer.size() + kStep);
    int n = gzread(gz, buffer.data() + total, kRead);
    if (n <= 0) {
      int error = Z_OK;
      const char* text = gzerror(gz, &error);
      // zlib reports a cut-off stream (Z_BUF_ERROR) only here, not by the
      // result: both are failures, not the end of the data.
      if (n < 0 || (error != Z_OK && error != Z_STREAM_END)) {
        LOG("Error: ", "Failed to read .gz file: ", text, " '", path, "'");
        gzclose(gz);
        return false;
      }
      break;
    }
    total += static_cast<std::size_t>(n);
    if (total > max_bytes) {
      LOG("Error: ", "Failed to read .gz file: more than ", max_bytes, " bytes '", path, "'");
      gzclose(gz);
      return false;
    }
  }
  int closed = gzclose(gz);
  if (closed != Z_OK) {
    LOG("Error: ", "Failed to read .gz file: ", closed == Z_BUF_ERROR ? "unexpected end of file" : "close failed",
        " '", path, "'");
    return false;
  }
  return untar(buffer.data(), total, destination);
}

bool untar_file(const std::string& path, const std::string& destination) {
  std::string archive;
  if (!read_file(path, archive)) {
    LOG("Error: ", "Failed to open tar file: ", path);
    return false;
  }
  return untar(archive.data(), archive.size(), destination);
}

bool compress_directory(const std::string& directory, const std::string& archive) {
  boost::system::error_code ec;
  fs::file_status status = fs::status(directory, ec);
  if (ec || status.type() != fs::directory_file) {
    LOG("Error: ", "compress_directory(): ", directory, " is not found");
    return false;
  }
  // Names found on disk are outside input: each is one quoted word, after
  // "--" so that a name starting with "-" is not taken for an option.
  Command command("tar");
  command.arg("-cz").arg("-f").quotedArg(archive).arg("-C").quotedArg(directory).arg("--");
  read_dir(directory, [&](const std::string& name) { command.quotedArg(name); });
  command.system();
  return true;
}

}  // namespace filesystem
