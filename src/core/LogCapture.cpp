#include "core/LogCapture.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/NodeFactory.h"
#include "formats/CSVBuilder.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/x2x.h"
#include "std/xtime.h"

namespace {

NodeFactory::Registration<LogCapture> log_capture_registration("log_capture");

const std::string reports_folder = "/root/reports/";

// Set while this thread writes rows (the writer thread, always): the lines
// its file functions log on the way come back through the log IO and are
// dropped.
thread_local bool capturing = false;

// At most one write and sync per this time, unless a flush or the stop waits.
constexpr auto kWritePause = std::chrono::milliseconds(100);

// One row: the local time and the line, each a JSON string.
std::string make_row(const std::string& line) {
  CSVBuilder row;
  x2x::to_json(xtime::log_timestamp_seconds(), row.nextField().text());
  x2x::to_json(line, row.nextField().text());
  row.endRow();
  return row.text();
}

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

struct LogCapture::Writer {
  std::mutex mutex;
  std::condition_variable wake;     // rows, a flush or the stop, for the writer
  std::condition_variable written;  // a write finished, for flush
  std::deque<std::string> rows;
  std::size_t dropped = 0;
  std::size_t limit = kQueueRows;
  int flushing = 0;      // flush calls waiting
  bool busy = false;     // the writer holds rows it has not written yet
  bool stopping = false;
  bool stopped = false;  // after the stop: rows are written by their thread
  std::thread thread;
};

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
              .set("value", "10")),
      writer_(std::make_unique<Writer>()) {
  // Said once, where the path is set, rather than for every line refused.
  capture_file_path.get(EVENT_VALUE_CHANGED).connect([this] {
    const std::string path = capture_file_path.value.get();
    if (!path.empty() && !isAllowedPath(path))
      LOG("Error: ", "Capture file path refused, it is not inside ", reports_folder, ": '", path, "'");
  });
}

LogCapture::~LogCapture() { stopWriter(); }

void LogCapture::stop3() {
  Node::stop3();
  stopWriter();
}

void LogCapture::setQueueLimit(std::size_t rows) {
  std::lock_guard<std::mutex> lock(writer_->mutex);
  writer_->limit = rows > 0 ? rows : 1;
}

void LogCapture::stopWriter() {
  Writer& w = *writer_;
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stopping = true;
    thread = std::move(w.thread);
  }
  w.wake.notify_all();
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.stopped = true;
}

void LogCapture::flush() {
  Writer& w = *writer_;
  std::unique_lock<std::mutex> lock(w.mutex);
  ++w.flushing;
  w.wake.notify_all();
  w.written.wait(lock, [&] { return (w.rows.empty() && w.dropped == 0 && !w.busy) || !w.thread.joinable(); });
  --w.flushing;
}

void LogCapture::writeLoop() {
  capturing = true;
  Writer& w = *writer_;
  auto last_write = std::chrono::steady_clock::now() - kWritePause;
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    w.wake.wait(lock, [&] { return !w.rows.empty() || w.dropped > 0 || w.stopping; });
    if (w.rows.empty() && w.dropped == 0) break;  // stopping, and all written
    w.wake.wait_until(lock, last_write + kWritePause, [&] { return w.stopping || w.flushing > 0; });
    std::string rows;
    for (const std::string& row : w.rows) rows += row;
    w.rows.clear();
    const std::size_t dropped = std::exchange(w.dropped, 0);
    w.busy = true;
    lock.unlock();
    writeRows(rows, dropped);
    last_write = std::chrono::steady_clock::now();
    lock.lock();
    w.busy = false;
    w.written.notify_all();
  }
  w.written.notify_all();
}

bool LogCapture::isAllowedPath(const std::string& device_path) { return !allowedFile(device_path).empty(); }

// Checked at every use, since a link may appear at any time; quietly, since
// the refusal was said where the path was set.
std::string LogCapture::allowedFile(const std::string& device_path) {
  return device::confined(device_path, reports_folder, false);
}

void LogCapture::capture(const std::string& line) {
  if (capturing) return;
  if (!capture_enabled.value.get() || capture_file_path.value.timestamp() == 0) return;
  if (!isAllowedPath(capture_file_path.value.get())) return;
  std::string row = make_row(line);

  Writer& w = *writer_;
  std::unique_lock<std::mutex> lock(w.mutex);
  if (w.stopped) {
    lock.unlock();
    CaptureGuard guard;
    writeRows(row, 0);
    return;
  }
  if (w.rows.size() >= w.limit) {
    w.rows.pop_front();
    ++w.dropped;
  }
  w.rows.push_back(std::move(row));
  if (!w.thread.joinable()) {
    w.stopping = false;
    w.thread = std::thread(&LogCapture::writeLoop, this);
  }
  w.wake.notify_all();
}

void LogCapture::writeRows(const std::string& rows, std::size_t dropped) {
  // The path may have changed since the rows were queued.
  const std::string path = capture_file_path.value.get();
  // Resolved again at every write: a link may appear at any time.
  const std::string file = allowedFile(path);
  if (file.empty()) return;
  std::string text;
  if (dropped > 0) text = make_row(std::to_string(dropped) + " lines dropped");
  text += rows;

  // The file itself is opened without following a link.
  filesystem::append_file(file, text, true);
  const std::uint32_t mebibytes = filesystem::file_size(file) >> 20;
  // A negative capacity reads as a huge one: such a capture never stops.
  if (mebibytes > static_cast<std::uint32_t>(max_capacity.value.get())) capture_enabled.value.set(false);
}

void LogCapture::removeFile() {
  const std::string path = capture_file_path.value.get();
  if (path.empty()) return;
  const std::string file = allowedFile(path);
  if (file.empty()) {
    LOG("Error: ", "Capture file not removed, it is not inside ", reports_folder, ": '", path, "'");
    return;
  }
  filesystem::remove(file);
}
