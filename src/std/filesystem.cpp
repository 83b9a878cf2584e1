#include "std/filesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <boost/filesystem.hpp>
#include <climits>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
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

// ---- test hook ----

// The creates a test still allows; negative: no limit.
std::atomic<int> creates_left{-1};

// True (with errno ENOSPC) when the test's limit of creates is used up.
bool create_fails() {
  int left = creates_left.load();
  while (left > 0 && !creates_left.compare_exchange_weak(left, left - 1)) {
  }
  if (left != 0) return false;
  errno = ENOSPC;
  return true;
}

// ---- archives ----

constexpr std::size_t kReadBlock = 64 * 1024;

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<struct archive, ArchiveFree>;

// A reader for tar archives, gzip-compressed or not; an empty input is an
// empty archive.
ArchiveReader new_reader() {
  ArchiveReader a(archive_read_new());
  if (a) {
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    archive_read_support_format_gnutar(a.get());
    archive_read_support_format_empty(a.get());
  }
  return a;
}

// The entry's path below the destination as its parts, without "." parts;
// false when the name must be refused (absolute, or stepping out with "..").
bool safe_parts(const std::string& name, std::vector<std::string>& parts) {
  parts.clear();
  if (name.empty() || name[0] == '/') return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    std::string part = name.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  return true;
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.fd_;
      other.fd_ = -1;
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Unpacks the entries of an opened reader one by one below a destination
// folder. Folders are walked from the destination's own descriptor with
// O_NOFOLLOW, so an entry is checked part by part before anything of it is
// made, and a link found on the way (planted in the destination, or standing
// where a file goes) refuses the entry instead of being followed. Only the
// reader's small buffers are held, whatever the archive's size.
class Extraction {
 public:
  Extraction(struct archive* reader, std::string destination, std::size_t max_bytes, std::string source)
      : a_(reader), destination_(std::move(destination)), max_bytes_(max_bytes), source_(std::move(source)) {}

  bool run() {
    bool ok = true;
    for (;;) {
      struct archive_entry* entry = nullptr;
      int status = archive_read_next_header(a_, &entry);
      if (status == ARCHIVE_EOF) return ok;
      if (status == ARCHIVE_WARN) {
        LOG("Fail to untar: ", archive_error_string(a_), " '", source_, "'");
      } else if (status != ARCHIVE_OK) {
        LOG("Error: ", "Fail to untar: ", read_error(), " '", source_, "'");
        return false;
      }
      if (over_limit()) return false;
      Outcome outcome = extract(entry);
      if (outcome == Outcome::stop) return false;
      if (outcome == Outcome::failed) ok = false;
    }
  }

 private:
  enum class Outcome { done, failed, stop };

  std::string read_error() const {
    const char* text = archive_error_string(a_);
    return text ? text : "unreadable archive";
  }

  // The decompressed bytes read so far, counted as they pass.
  bool over_limit() const {
    if (static_cast<std::uint64_t>(archive_filter_bytes(a_, 0)) <= max_bytes_) return false;
    return limit_reached();
  }

  // The files' sizes on the device, holes of sparse entries included: a few
  // bytes of an archive may declare a file of any size.
  bool files_over_limit(std::int64_t entry_size) const {
    if (entry_size >= 0 && static_cast<std::uint64_t>(entry_size) <= max_bytes_ &&
        extracted_ <= max_bytes_ - static_cast<std::uint64_t>(entry_size))
      return false;
    return limit_reached();
  }

  bool limit_reached() const {
    LOG("Error: ", "Failed to read .gz file: more than ", max_bytes_, " bytes '", source_, "'");
    return true;
  }

  Outcome extract(struct archive_entry* entry) {
    entry_ = entry;
    const char* raw = archive_entry_pathname(entry);
    if (raw == nullptr) raw = archive_entry_pathname_utf8(entry);
    const std::string name = raw ? raw : "";
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) {
      LOG("Error: ", "Fail to untar: skipped link entry '", name, "'");
      return drain(name, Outcome::failed);
    }
    if (type != AE_IFREG && type != AE_IFDIR) {
      LOG("Error: ", "Fail to untar: skipped entry '", name, "' of a type that is not extracted");
      return drain(name, Outcome::failed);
    }
    std::vector<std::string> parts;
    if (!safe_parts(name, parts)) {
      LOG("Error: ", "Fail to untar: refused entry '", name, "'");
      return drain(name, Outcome::failed);
    }
    if (parts.empty()) return drain(name, Outcome::done);  // "./"
    const std::size_t folders = type == AE_IFDIR ? parts.size() : parts.size() - 1;
    FileDescriptor folder = open_folder(parts, folders, name);
    if (folder.get() < 0) return drain(name, Outcome::failed);
    if (type == AE_IFDIR) return drain(name, Outcome::done);
    return extract_file(folder.get(), parts.back(), name);
  }

  // The destination's folder of the first `count` parts, made where missing;
  // -1 (logged) when a part is a link or not a folder.
  FileDescriptor open_folder(const std::vector<std::string>& parts, std::size_t count, const std::string& name) {
    if (root_.get() < 0) {
      // Made only once there is something to put in it.
      if (!create_dir(destination_)) return FileDescriptor();
      root_ = FileDescriptor(::open(destination_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (root_.get() < 0) {
        LOG("Error: ", logging::errno_text(), " Fail to untar: cannot open the destination '", destination_, "'");
        return FileDescriptor();
      }
    }
    FileDescriptor current(::dup(root_.get()));
    for (std::size_t i = 0; i < count && current.get() >= 0; ++i) {
      const char* part = parts[i].c_str();
      struct stat info;
      if (::fstatat(current.get(), part, &info, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(info.st_mode)) {
          LOG("Error: ", "Fail to untar: refused entry '", name, "' (a link stands in its way)");
          return FileDescriptor();
        }
        if (!S_ISDIR(info.st_mode)) {
          LOG("Error: ", "Fail to untar: cannot create '", name, "': ", parts[i], " is not a folder");
          return FileDescriptor();
        }
      } else if (errno != ENOENT || create_fails() || (::mkdirat(current.get(), part, 0777) != 0 && errno != EEXIST)) {
        LOG("Error: ", logging::errno_text(), " Fail to untar: cannot create '", name, "'");
        return FileDescriptor();
      }
      current = FileDescriptor(::openat(current.get(), part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (current.get() < 0) LOG("Error: ", logging::errno_text(), " Fail to untar: cannot create '", name, "'");
    return current;
  }

  // A file already there is replaced, not written through: it may be a
  // second name of a file elsewhere.
  Outcome extract_file(int folder, const std::string& leaf, const std::string& name) {
    struct stat info;
    if (::fstatat(folder, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(info.st_mode)) {
        LOG("Error: ", "Fail to untar: refused entry '", name, "' (a link stands in its place)");
        return drain(name, Outcome::failed);
      }
      if (S_ISDIR(info.st_mode) || ::unlinkat(folder, leaf.c_str(), 0) != 0) {
        LOG("Error: ", S_ISDIR(info.st_mode) ? std::string("Is a directory") : logging::errno_text(),
            " Fail to untar: cannot create '", name, "'");
        return drain(name, Outcome::failed);
      }
    }
    FileDescriptor file(create_fails()
                            ? -1
                            : ::openat(folder, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                       // The entry's permission bits: a program keeps its execute bit.
                                       (archive_entry_perm(entry_) & 0777) | 0600));
    if (file.get() < 0) {
      LOG("Error: ", logging::errno_text(), " Fail to untar: cannot create '", name, "'");
      return drain(name, Outcome::failed);
    }
    Outcome outcome = copy(file.get(), name);
    if (::close(file.release()) != 0 && outcome == Outcome::done) {
      LOG("Error: ", logging::errno_text(), " Fail to untar: cannot write '", name, "'");
      outcome = Outcome::failed;
    }
    // No half-written file is left to pass for the archive's.
    if (outcome != Outcome::done) ::unlinkat(folder, leaf.c_str(), 0);
    return outcome;
  }

  // The entry's data into the file; sparse entries leave holes.
  Outcome copy(int fd, const std::string& name) {
    std::int64_t written = 0;
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int status = archive_read_data_block(a_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        LOG("Error: ", "Fail to untar: '", name, "': ", read_error(), " '", source_, "'");
        return Outcome::stop;
      }
      if (over_limit() || files_over_limit(offset + static_cast<std::int64_t>(size))) return Outcome::stop;
      if (offset != written && ::lseek(fd, offset, SEEK_SET) < 0) {
        LOG("Error: ", logging::errno_text(), " Fail to untar: cannot write '", name, "'");
        return drain(name, Outcome::failed);
      }
      if (!write_all(fd, static_cast<const char*>(block), size)) {
        LOG("Error: ", logging::errno_text(), " Fail to untar: cannot write '", name, "'");
        return drain(name, Outcome::failed);
      }
      written = offset + static_cast<std::int64_t>(size);
    }
    const std::int64_t size = archive_entry_size_is_set(entry_) ? archive_entry_size(entry_) : written;
    if (size > written && files_over_limit(size)) return Outcome::stop;
    if (size > written && ::ftruncate(fd, size) != 0) {
      LOG("Error: ", logging::errno_text(), " Fail to untar: cannot write '", name, "'");
      return Outcome::failed;
    }
    extracted_ += static_cast<std::uint64_t>(std::max(size, written));
    return Outcome::done;
  }

  // Reads past the rest of the entry's data, counting it against the limit.
  Outcome drain(const std::string& name, Outcome outcome) {
    for (;;) {
      const void* block = nullptr;
      std::size_t size = 0;
      la_int64_t offset = 0;
      int status = archive_read_data_block(a_, &block, &size, &offset);
      if (status == ARCHIVE_EOF) return outcome;
      if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
        LOG("Error: ", "Fail to untar: '", name, "': ", read_error(), " '", source_, "'");
        return Outcome::stop;
      }
      if (over_limit()) return Outcome::stop;
    }
  }

  struct archive* a_;
  struct archive_entry* entry_ = nullptr;
  std::string destination_;
  std::size_t max_bytes_;
  std::string source_;
  FileDescriptor root_;
  // The sizes of the files extracted so far.
  std::uint64_t extracted_ = 0;
};

// Extracts from a reader opened by `open`, which logs its own failure.
bool extract_archive(const std::function<bool(struct archive*)>& open, const std::string& destination,
                     std::size_t max_bytes, const std::string& source) {
  ArchiveReader reader = new_reader();
  if (!reader) {
    LOG("Error: ", "Fail to untar: no archive reader");
    return false;
  }
  if (!open(reader.get())) return false;
  try {
    return Extraction(reader.get(), destination, max_bytes, source).run();
  } catch (const std::exception& e) {
    LOG("Error: ", "Fail to untar: ", e.what());
    return false;
  }
}

// Extracts the archive file; `open_error` is logged when it cannot be opened.
bool extract_archive_file(const std::string& path, const std::string& destination, std::size_t max_bytes,
                          const std::string& open_error) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    LOG("Error: ", open_error);
    return false;
  }
  return extract_archive(
      [&](struct archive* a) {
        if (archive_read_open_fd(a, fd.get(), kReadBlock) == ARCHIVE_OK) return true;
        // An empty file is an empty archive; anything else unreadable is an error.
        LOG("Error: ", "Fail to untar: ", archive_error_string(a) ? archive_error_string(a) : "unreadable", " '",
            path, "'");
        return false;
      },
      destination, max_bytes, path);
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
  return write_with_flags(path, text, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | (sync ? O_DSYNC : 0), sync);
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

bool copy_file(const std::string& from, const std::string& to, std::size_t max_bytes) {
  FileDescriptor in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open file. '", from, "'");
    return false;
  }
  FileDescriptor out(create_fails() ? -1
                                    : ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (out.get() < 0) {
    LOG("Error: ", logging::errno_text(), " Failed to open file. '", to, "'");
    return false;
  }
  std::vector<char> buffer(kReadBlock);
  std::size_t total = 0;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      LOG("Error: ", logging::errno_text(), " Failed to read file. '", from, "'");
      ok = false;
      break;
    }
    if (n == 0) break;
    total += static_cast<std::size_t>(n);
    if (total > max_bytes) {
      LOG("Error: ", "File larger than ", max_bytes, " bytes. '", from, "'");
      ok = false;
      break;
    }
    if (!write_all(out.get(), buffer.data(), static_cast<std::size_t>(n))) {
      LOG("Error: ", logging::errno_text(), " Failed to write file. '", to, "'");
      ok = false;
      break;
    }
  }
  if (::close(out.release()) != 0 && ok) {
    LOG("Error: ", logging::errno_text(), " Failed to close file. '", to, "'");
    ok = false;
  }
  if (!ok) ::unlink(to.c_str());
  return ok;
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
  if (create_fails())
    ec.assign(ENOSPC, boost::system::generic_category());
  else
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

bool remove(const std::string& path) {
  boost::system::error_code ec;
  fs::remove(path, ec);
  if (!ec) return true;
  LOG("Error: ", ec.value(), " ", ec.message(), " ", path);
  return false;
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

bool hard_link(const std::string& from, const std::string& to) {
  if (create_fails() || ::link(from.c_str(), to.c_str()) != 0) {
    LOG("Error: ", logging::errno_text(), " Failed to link file. '", from, "' '", to, "'");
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
  return extract_archive(
      [&](struct archive* a) {
        if (archive_read_open_memory(a, data, size) == ARCHIVE_OK) return true;
        LOG("Error: ", "Fail to untar: ", archive_error_string(a) ? archive_error_string(a) : "unreadable");
        return false;
      },
      destination, static_cast<std::size_t>(-1), "archive in memory");
}

bool untar_gz(const std::string& path, const std::string& destination, std::size_t max_bytes) {
  return extract_archive_file(path, destination, max_bytes, "Failed to open .gz file");
}

bool untar_file(const std::string& path, const std::string& destination) {
  return extract_archive_file(path, destination, static_cast<std::size_t>(-1), "Failed to open tar file: " + path);
}

void limit_creates(int n) { creates_left = n < 0 ? -1 : n; }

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
