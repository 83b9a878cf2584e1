#include "formats/csv.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <string_view>

namespace csv {

namespace {

bool is_blank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
  while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
  return line;
}

// False when the line has more fields than a row may have.
bool split(std::string_view line, std::vector<std::string>& fields) {
  fields.clear();
  for (;;) {
    if (fields.size() == kMaxFields) return false;
    const std::size_t comma = line.find(',');
    fields.emplace_back(line.substr(0, comma));
    if (comma == std::string_view::npos) return true;
    line.remove_prefix(comma + 1);
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

bool read_file(const std::string& path, const LineCallback& callback) {
  std::string error;
  return read_file(path, callback, error);
}

bool read_file(const std::string& path, const LineCallback& callback, std::string& error) {
  error.clear();
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info;
  if (file.get() < 0 || ::fstat(file.get(), &info) != 0 || S_ISDIR(info.st_mode)) {
    error = "cannot be opened";
    return false;
  }

  // The file is read a block at a time and only the current line is kept,
  // so what a file costs is bounded by its longest line, whatever its size.
  std::string line;
  std::vector<std::string> fields;
  std::int32_t number = 0;
  const auto deliver = [&]() -> bool {
    if (!split(trimmed(line), fields)) {
      error = "line " + std::to_string(number + 1) + " has more than " + std::to_string(kMaxFields) + " fields";
      return false;
    }
    line.clear();
    return callback(number++, fields);
  };
  char block[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = "cannot be read";
      return false;
    }
    if (n == 0) break;
    std::string_view rest(block, static_cast<std::size_t>(n));
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      const std::string_view part = rest.substr(0, end);
      if (line.size() + part.size() > kMaxLineBytes) {
        error = "line " + std::to_string(number + 1) + " is longer than " + std::to_string(kMaxLineBytes) + " bytes";
        return false;
      }
      line.append(part);
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
      if (!deliver()) return false;
    }
  }
  // A last line without a line feed still counts. The final empty row
  // stands for the read that found no further line.
  if (!line.empty() && !deliver()) return false;
  std::vector<std::string> last{std::string()};
  return callback(number, last);
}

}  // namespace csv
