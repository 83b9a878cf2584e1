#pragma once
// Records the log into a CSV file on the instrument, one row per log line: the
// local time ("%D %T") and the line, each as a JSON string. The log IO owns
// it as its child "capture" and hands it every new line. Capturing is off by
// default; the user switches it on through "capture_enabled", and it switches
// itself off once the file has grown past "max_capacity" MiB. The file is only
// ever appended to: switching capture back on continues the same file.
//
// The file stays inside the device's reports folder ("/root/reports"): a path
// outside it is refused with an error line and nothing is written, since any
// writer of the path could otherwise have the program append to any file.
//
// Threads: `capture` runs on whichever thread logged, so two threads may
// capture at once; each row goes out in one append, so rows never mix. A
// capture ignores the lines logged while it runs on the same thread (its own
// file errors), so it never records its failures nor re-enters itself.

#include <string>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"

class LogCapture : public Node {
 public:
  explicit LogCapture(const VTree& tree);
  ~LogCapture() override;

  // Appends the line when capturing is on and the path is set and allowed.
  void capture(const std::string& line);
  // Deletes the capture file (an allowed, non-empty path); the result is ignored.
  void removeFile();

  // Whether a device path lies inside the reports folder, after ".." and "."
  // are resolved; relative paths do not.
  static bool isAllowedPath(const std::string& device_path);

  DigitalIO capture_enabled;
  StringIO capture_file_path;
  IO<int> max_capacity;
};
