#include "core/LogCapture.h"

#include <cstdint>
#include <filesystem>

#include "core/NodeFactory.h"
#include "formats/CSVBuilder.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/x2x.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<LogCapture> registration("log_capture");

const std::string reports_folder = "/root/reports/";

// Set while this thread captures a line: the lines its file functions log on
// the way come back through the log IO and are dropped.
thread_local bool capturing = false;

class CaptureGuard {
 public:
  CaptureGuard() { capturing = true; }
  ~CaptureGuard() { capturing = false; }
  CaptureGuard(const CaptureGuard&) = delete;
  CaptureGuard& operator=(const CaptureGuard&) = delete;
};

VTree capture_defaults(const VTree& tree) {
  return VTree().set("detail", "Capture the log to the device.").merge(tree);
}

}  // namespace

LogCapture::LogCapture(const VTree& tree)
    : Node(capture_defaults(tree)),
      capture_enabled(
          VTree(this)
              .set("name", "capture_enabled")
              .set("label", "Active Capture")
              .set("detail", "The activation value of a file. If it's true, the system control will capture the logs.")
              .set("value", "false")),
      capture_file_path(VTree(this)
                            .set("name", "capture_file_path")
                            .set("label", "Capture File Path")
                            .set("detail", "The file will events that occur during a session.")),
      max_capacity(
          VTree(this)
              .set("name", "max_capacity")
              .set("label", "Max Capacity")
              .set("units", "MB")
              .set("detail", "Max capacity of a file, if size of file is exceed then recording stops.")
              .set("value", "10")) {
  // Said once, where the path is set, rather than for every line refused.
  capture_file_path.get(EVENT_VALUE_CHANGED).connect([this] {
    const std::string path = capture_file_path.value.get();
    if (!path.empty() && !isAllowedPath(path))
      LOG("Error: ", "Capture file path refused, it is not inside ", reports_folder, ": '", path, "'");
  });
}

LogCapture::~LogCapture() = default;

bool LogCapture::isAllowedPath(const std::string& device_path) {
  const std::filesystem::path path(device_path);
  if (!path.is_absolute()) return false;
  const std::string normal = path.lexically_normal().string();
  return normal.size() > reports_folder.size() && normal.compare(0, reports_folder.size(), reports_folder) == 0;
}

void LogCapture::capture(const std::string& line) {
  if (capturing) return;
  if (!capture_enabled.value.get() || capture_file_path.value.timestamp() == 0) return;
  const std::string path = capture_file_path.value.get();
  if (!isAllowedPath(path)) return;
  CaptureGuard guard;

  CSVBuilder row;
  x2x::to_json(xtime::log_timestamp_seconds(), row.nextField().text());
  x2x::to_json(line, row.nextField().text());
  row.endRow();

  const std::string file = device::path(path);
  filesystem::append_file(file, row.text(), true);
  const std::uint32_t mebibytes = filesystem::file_size(file) >> 20;
  // A negative capacity reads as a huge one: such a capture never stops.
  if (mebibytes > static_cast<std::uint32_t>(max_capacity.value.get())) capture_enabled.value.set(false);
}

void LogCapture::removeFile() {
  const std::string path = capture_file_path.value.get();
  if (path.empty()) return;
  if (!isAllowedPath(path)) {
    LOG("Error: ", "Capture file not removed, it is not inside ", reports_folder, ": '", path, "'");
    return;
  }
  filesystem::remove(device::path(path));
}
