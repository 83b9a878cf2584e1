#include "core/LogIO.h"

#include "formats/HTML.h"

template class ReferenceWorkWindow<LogIO>;

LogIO::LogIO(const VTree& tree)
    : StringIO(tree),
      cache(VTree(this).set("name", "cache").set("size/value", "2000"), *this),
      capture(VTree(this)
                  .set("name", "capture")
                  .set("label", "Capture")
                  .set("capture_file_path/value", "/root/reports/session/log.csv")
                  .set("hidden", "true")),
      window(VTree(this).set("name", "window"), *this) {
  // After the cache's subscription: a line is remembered before it is captured.
  get(EVENT_VALUE_CHANGED).connect([this] { capture.capture(announcedValue()); });
}

namespace {

// The line that `record` is announcing on this thread, and into which log IO.
struct Announcing {
  const LogIO* io = nullptr;
  const std::string* line = nullptr;
};
thread_local Announcing announcing;

}  // namespace

void LogIO::record(const std::string& line) {
  // Restored afterwards: a listener may record into another log IO.
  const Announcing outer = announcing;
  announcing = {this, &line};
  try {
    value.setAlways(line);
  } catch (...) {
    announcing = outer;
    throw;
  }
  announcing = outer;
}

std::string LogIO::announcedValue() const {
  if (announcing.io == this) return *announcing.line;
  return value.get();
}

LogIO::~LogIO() = default;

HTML& LogIO::renderLog(HTML& element) const {
  HTML& log = element.addChild("x-log");
  log.setAttribute("class", "bp5-monospace-text column");
  renderFieldAttributes(log);
  cache.forEach([&](const IOCache<LogIO>::Entry& entry) { log.addSpan("bp5-skeleton").setText(entry.text); });
  return log;
}

HTML& LogIO::renderLinksHTML(HTML& element) const {
  HTML& panel = element.addDiv("");
  panel.setAttribute("path", getPath() + "/log");
  panel.setAttribute("icon", "console");
  panel.setAttribute("label", "Log");
  renderLog(panel).addClass("grow-1");
  return Node::renderLinksHTML(element);
}
