#pragma once
// Records the log into a CSV file on the instrument, one row per log line: the
// local time ("%D %T") and the line, each as a JSON string. The log IO owns
// it as its child "capture" and hands it every new line. Capturing is off by
// default; the user switches it on through "capture_enabled", and it switches
// itself off once the file has grown past "max_capacity" MiB. The file is only
// ever appended to: switching capture back on continues the same file.
//
// The file stays inside the device's reports folder ("/root/reports"), with
// ".." and links resolved, and is never itself a link: a path outside it is
// refused with an error line and nothing is written, since any writer of the
// path (or of a link in the folder) could otherwise have the program append
// to any file.
//
// Threads: `capture` runs on whichever thread logged, several at once, and
// only queues the row: a writer thread of the capture's own appends the rows
// and syncs the file at most every 100 ms, so a slow disk never holds up the
// thread that logged (the 1 ms loop among them). The queue keeps at most
// kQueueRows rows; when the writer falls that far behind the oldest rows go,
// and the next write begins with a row saying how many lines were dropped.
// The capacity is tested after each write, so capturing stops after the
// write (at most 100 ms of lines) that passed it. The writer's own file
// errors are logged but never captured.
//
// Stopping (the stop passes, or the destructor) writes and syncs every queued
// row before it returns; lines captured after the stop are written at once on
// their own thread, so none is lost while the system winds down.

#include <cstddef>
#include <memory>
#include <string>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"

class LogCapture : public Node {
 public:
  explicit LogCapture(const VTree& tree);
  ~LogCapture() override;

  // Queues the line when capturing is on and the path is set and allowed.
  void capture(const std::string& line);
  // Returns once every row queued before the call is written and synced.
  void flush();
  // Writes and syncs what is queued and ends the writer thread.
  void stop3() override;
  // Deletes the capture file (an allowed, non-empty path); the result is ignored.
  void removeFile();

  // Whether a device path lies inside the reports folder, after ".." and
  // links are resolved; relative paths do not.
  static bool isAllowedPath(const std::string& device_path);
  // The host path of an allowed device path, or "" (not logged).
  static std::string allowedFile(const std::string& device_path);

  // The most rows waiting for the writer.
  static constexpr std::size_t kQueueRows = 10000;
  // A smaller queue, so that tests can make the writer fall behind.
  void setQueueLimit(std::size_t rows);

  DigitalIO capture_enabled;
  StringIO capture_file_path;
  IO<int> max_capacity;

 private:
  struct Writer;
  void writeLoop();
  void stopWriter();
  // Appends the rows (after a note of `dropped` lines, when any) in one
  // synced write, then tests the capacity.
  void writeRows(const std::string& rows, std::size_t dropped);

  std::unique_ptr<Writer> writer_;
};
