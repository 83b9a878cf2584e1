#include "core/TimeProfiler.h"

#include <nlohmann/json.hpp>

#include "core/member.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/xtime.h"

TimeProfiler::TimeProfiler(const VTree& tree)
    : Node(tree),
      minimum_duration(member::tree(this, "minimum_duration", nullptr,
                                    "Any event with duration smaller than this will be ignored from output")
                           .set("value", "5000")
                           .set("units", "ns")
                           .set("store", "config")),
      trace_data_path(member::tree(this, "trace_data_path", nullptr, "file system path to store trace data")
                          .set("value", "/root/reports/trace_data.json")
                          .set("store", "config")),
      save_button(member::tree(this, "save_button", "Save", "file system path to store trace data")),
      clear_button(member::tree(this, "clear_button", "Clear", "clear all trace data in memory")) {
  save_button.get(EVENT_IO_PRESSED).connect([this] { save(); });
  clear_button.get(EVENT_IO_PRESSED).connect([this] { clear(); });
}

TimeProfiler::~TimeProfiler() = default;

void TimeProfiler::add(const Vertex* owner, StringView name, std::uint64_t time, StringView phase) {
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(Record{owner, time, phase.str(), name.str()});
}

void TimeProfiler::begin(const Vertex* owner, std::uint64_t time) { add(owner, "", time, "B"); }
void TimeProfiler::end(const Vertex* owner, std::uint64_t time) { add(owner, "", time, "E"); }
void TimeProfiler::begin(const Vertex* owner) { add(owner, "", xtime::cycles(), "B"); }
void TimeProfiler::end(const Vertex* owner) { add(owner, "", xtime::cycles(), "E"); }
void TimeProfiler::begin(const Vertex* owner, StringView name, std::uint64_t time) { add(owner, name, time, "B"); }
void TimeProfiler::end(const Vertex* owner, StringView name, std::uint64_t time) { add(owner, name, time, "E"); }
void TimeProfiler::begin(const Vertex* owner, StringView name) { add(owner, name, xtime::cycles(), "B"); }
void TimeProfiler::end(const Vertex* owner, StringView name) { add(owner, name, xtime::cycles(), "E"); }
void TimeProfiler::begin(StringView name, std::uint64_t time) { add(nullptr, name, time, "B"); }
void TimeProfiler::end(StringView name, std::uint64_t time) { add(nullptr, name, time, "E"); }
void TimeProfiler::begin(StringView name) { add(nullptr, name, xtime::cycles(), "B"); }
void TimeProfiler::end(StringView name) { add(nullptr, name, xtime::cycles(), "E"); }

void TimeProfiler::section(const Vertex* owner, std::uint64_t begin_time, std::uint64_t end_time) {
  section(owner, "", begin_time, end_time);
}

void TimeProfiler::section(const Vertex* owner, StringView name, std::uint64_t begin_time, std::uint64_t end_time) {
  // Unsigned: an end before its begin counts as a very long section.
  if (end_time - begin_time <= minimum_duration.value.get()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  records_.push_back(Record{owner, begin_time, "B", name.str()});
  records_.push_back(Record{owner, end_time, "E", name.str()});
}

void TimeProfiler::section(StringView name, std::uint64_t begin_time, std::uint64_t end_time) {
  section(nullptr, name, begin_time, end_time);
}

std::vector<TimeProfiler::Record> TimeProfiler::records() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return records_;
}

std::string TimeProfiler::traceJSON() const {
  const double us_per_cycle = 1000000.0 / static_cast<double>(xtime::cycles_per_second());
  LOG("us_per_cycles: ", us_per_cycle);
  nlohmann::json events = nlohmann::json::array();
  for (const Record& record : records()) {
    std::string name = record.owner ? record.owner->getPath() + "/" + record.name : record.name;
    // In double precision: a float cycle count of a running system is off
    // by millions of cycles.
    events.push_back({{"name", std::move(name)},
                      {"cat", "devtools.timeline"},
                      {"ph", record.phase},
                      {"ts", static_cast<double>(record.time) * us_per_cycle},
                      {"pid", 1},
                      {"tid", 0}});
  }
  return nlohmann::json{{"traceEvents", std::move(events)}}.dump();
}

void TimeProfiler::save() {
  const std::string text = traceJSON();
  const std::string path = device::confined(trace_data_path.value.get());
  if (path.empty()) return;
  // A failure is logged by the file write; the list stays either way.
  filesystem::write_file(path, text, true);
}

void TimeProfiler::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Record>().swap(records_);
}

HTML& TimeProfiler::renderContentHTML(HTML& element) const {
  minimum_duration.renderPreviewHTML(element).addClass("bp5-inline");
  trace_data_path.renderPreviewHTML(element).addClass("bp5-inline");
  HTML& row = element.addDiv("gaps align-center justify-between");
  save_button.renderInputHTML(row).addClass("bp5-inline compact");
  clear_button.renderInputHTML(row).addClass("bp5-inline compact");
  trace_data_path.renderDownloadButton(element);
  return element;
}
