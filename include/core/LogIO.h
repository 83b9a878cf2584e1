#pragma once
// A text IO whose successive values are the lines of a log. Its children give
// the lines a memory (the newest 2000 by default, "cache/size/value"), a file
// (the capture, off until the user switches it on) and a window in the
// browser's workspaces. Its page shows the remembered lines newest first.
//
// The root owns one as its child "log" and installs `record` as the log's
// record target, so every log line of the process becomes its value; any
// other node may own one for a log of its own.
//
// Threads: `record` runs on the thread that logged, on several at once; the
// cache and the capture run there too, in that order, each with the line of
// its own thread. The capture only queues the line for its writer thread.
// Page renderings read the cache under its own lock (core/IOCache.h).

#include <string>

#include "core/IOCache.h"
#include "core/LogCapture.h"
#include "core/StringIO.h"
#include "web/WorkWindow.h"

class LogIO : public StringIO {
 public:
  explicit LogIO(const VTree& tree);
  ~LogIO() override;

  // One log line as the value: stamped and announced even when it repeats
  // the last line, since each is a line of its own.
  void record(const std::string& line);
  // The value whose change is being announced on this thread: inside
  // `record`, its line, which another thread may already have replaced in
  // the value; otherwise the value.
  std::string announcedValue() const;

  // The log panel, then the node's plain links.
  HTML& renderLinksHTML(HTML& element) const override;
  // An "x-log" element with one span per cached line, newest first.
  virtual HTML& renderLog(HTML& element) const;

  IOCache<LogIO> cache;
  LogCapture capture;
  ReferenceWorkWindow<LogIO> window;
};
