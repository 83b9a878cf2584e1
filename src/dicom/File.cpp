#include "dicom/File.h"

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "dcmtk/oflog/oflog.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace dicom {

namespace {

// The library keeps every element and item as objects of its own, about
// 9.5 KB for each item, and reads sequences by recursion: the shape of a
// file is looked at before the library sees it. A plan of a few hundred
// beams and control points is far inside these bounds.
constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;
constexpr std::size_t kMaxItems = 20000;
constexpr std::size_t kMaxElements = 500000;
constexpr std::size_t kMaxDepth = 16;

constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

// Walks the encoded elements, items and sequences of the file without
// building anything; empty when the file is within the bounds, else why not.
// What it cannot read it leaves to the library, which reports it.
class Shape {
 public:
  explicit Shape(std::string_view data) : data_(data) {}

  std::string check() {
    if (data_.size() >= 132 && data_.substr(128, 4) == "DICM") {
      pos_ = 132;
      // The meta header is explicit little endian, whatever follows it.
      explicit_ = true;
      std::string syntax;
      while (pos_ + 8 <= data_.size() && u16(pos_) == 0x0002) {
        const std::size_t start = pos_;
        std::uint32_t length = 0;
        if (!header(length) || length == kUndefined || pos_ + length > data_.size()) return {};
        if (u16(start + 2) == 0x0010) syntax = std::string(data_.substr(pos_, length));
        pos_ += length;
      }
      while (!syntax.empty() && (syntax.back() == '\0' || syntax.back() == ' ')) syntax.pop_back();
      if (syntax == "1.2.840.10008.1.2") {
        explicit_ = false;
      } else if (syntax == "1.2.840.10008.1.2.2") {
        big_ = true;
      } else if (syntax == "1.2.840.10008.1.2.1.99") {
        return {};  // deflated: its shape is the library's to find
      }
    } else {
      // No meta header: an explicit element shows two letters after its tag.
      explicit_ = data_.size() >= 6 && is_vr(data_.substr(4, 2));
    }
    return walk();
  }

 private:
  struct Open {
    bool sequence;
    std::size_t end;  // kOpenEnd: closed by a delimiter
  };
  static constexpr std::size_t kOpenEnd = static_cast<std::size_t>(-1);

  static bool is_vr(std::string_view vr) { return vr[0] >= 'A' && vr[0] <= 'Z' && vr[1] >= 'A' && vr[1] <= 'Z'; }

  std::uint16_t u16(std::size_t at) const {
    const auto b = [&](std::size_t i) { return static_cast<std::uint16_t>(static_cast<unsigned char>(data_[at + i])); };
    return big_ && at >= data_start_ ? static_cast<std::uint16_t>(b(0) << 8 | b(1))
                                     : static_cast<std::uint16_t>(b(0) | b(1) << 8);
  }
  std::uint32_t u32(std::size_t at) const {
    return big_ && at >= data_start_ ? (std::uint32_t{u16(at)} << 16 | u16(at + 2))
                                     : (std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16);
  }

  // The tag's header at pos_: its length, pos_ after it; false when cut.
  bool header(std::uint32_t& length, bool* sequence = nullptr) {
    if (pos_ + 8 > data_.size()) return false;
    const std::uint16_t group = u16(pos_);
    if (group == 0xFFFE || !explicit_) {
      length = u32(pos_ + 4);
      pos_ += 8;
      return true;
    }
    const std::string_view vr = data_.substr(pos_ + 4, 2);
    if (sequence) *sequence = vr == "SQ";
    static constexpr std::string_view kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV",
                                                 "UC", "UN", "UR", "UT", "UV"};
    bool long_form = false;
    for (std::string_view l : kLong) long_form = long_form || vr == l;
    if (!long_form) {
      length = u16(pos_ + 6);
      pos_ += 8;
      return true;
    }
    if (pos_ + 12 > data_.size()) return false;
    length = u32(pos_ + 8);
    pos_ += 12;
    return true;
  }

  std::string walk() {
    data_start_ = pos_;
    std::vector<Open> open;
    std::size_t items = 0;
    std::size_t elements = 0;
    std::size_t depth = 0;
    const auto close_ended = [&] {
      while (!open.empty() && open.back().end != kOpenEnd && pos_ >= open.back().end) {
        depth -= open.back().sequence ? 1 : 0;
        open.pop_back();
      }
    };
    while (pos_ + 8 <= data_.size()) {
      close_ended();
      const std::uint16_t group = u16(pos_);
      const std::uint16_t element = u16(pos_ + 2);
      bool sequence = false;
      std::uint32_t length = 0;
      if (!header(length, &sequence)) break;
      if (group == 0xFFFE) {
        if (element == 0xE000) {
          if (++items > kMaxItems) return "the file holds more than " + std::to_string(kMaxItems) + " items";
          open.push_back({false, length == kUndefined ? kOpenEnd : pos_ + length});
        } else if (!open.empty() && open.back().end == kOpenEnd) {
          // An item or sequence delimiter closes what it delimits.
          depth -= open.back().sequence ? 1 : 0;
          open.pop_back();
        }
        continue;
      }
      if (++elements > kMaxElements) return "the file holds more than " + std::to_string(kMaxElements) + " elements";
      // Without the VR a sequence shows by its undefined length or by an
      // item right at its start.
      if (!explicit_ && (length == kUndefined || (length >= 8 && pos_ + 4 <= data_.size() &&
                                                   u16(pos_) == 0xFFFE && u16(pos_ + 2) == 0xE000)))
        sequence = true;
      if (sequence || length == kUndefined) {
        if (++depth > kMaxDepth)
          return "the file nests sequences more than " + std::to_string(kMaxDepth) + " deep";
        open.push_back({true, length == kUndefined ? kOpenEnd : pos_ + length});
        continue;
      }
      if (length > data_.size() - pos_) break;  // cut: the library says so
      pos_ += length;
    }
    return {};
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t data_start_ = 0;
  bool explicit_ = true;
  bool big_ = false;
};

// Empty when the library may load the file, else why not.
std::string refusal(const std::string& host_path) {
  std::string text;
  std::string error;
  if (!filesystem::read_regular_file(host_path, text, kMaxFileBytes, error))
    return error.rfind("larger than", 0) == 0 ? "the file is " + error : error;
  return Shape(text).check();
}

}  // namespace

File::File(const std::string& path, OnLoaded onLoaded) { load(path, std::move(onLoaded)); }

void File::load(const std::string& path, OnLoaded onLoaded) {
  // The library logs to the console by itself otherwise; its failures reach
  // our log through the conditions below.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  const std::string host_path = device::confined(path);
  if (host_path.empty()) return;  // refused and logged by the resolver
  if (const std::string refused = refusal(host_path); !refused.empty()) {
    LOG("Error: Cannot load DICOM file \"", refused, "\"");
    return;
  }
  const OFCondition condition = loadFile(host_path.c_str());
  if (condition.bad()) {
    LOG("Error: Cannot load DICOM file \"", condition.text(), "\"");
    return;
  }
  onLoaded();
}

}  // namespace dicom
