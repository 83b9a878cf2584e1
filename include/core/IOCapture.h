#pragma once
// "io_capture": records the values of a list of IOs into a CSV file on the
// device. A press of the trigger, while armed and with subjects, appends a
// header line naming the subjects (alias, else path) to "csv_path" and starts
// a capture; in "timeslice" mode every cycle of the capture service (1 Hz)
// then appends one line of the subjects' values as JSON, until
// capture_limit lines (none: without end). Every line ends with ",\n".
//
// Threads: a capture starts on the thread that pressed the trigger and runs on
// the capture service's thread; one lock guards the file, the line buffer,
// the captured fields and the active flag between them.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/Service.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/VertexPointerListIO.h"

class FieldBase;

class IOCapture : public Component {
 public:
  explicit IOCapture(const VTree& tree);
  // Closes the file when a capture left it open.
  ~IOCapture() override;

  // The trigger's press: a new capture when armed and idle.
  void startCapture();
  // One cycle of the capture service.
  void onCaptureCycle();
  bool isActive() const;

  void stop3() override;
  HTML& renderContentHTML(HTML& element) const override;

  StateIO<std::string> state;
  Service capture_service;
  VertexPointerListIO<IOBase> subject_io;
  SelectIO auto_trigger;
  ButtonIO disabled;
  SelectIO acquire_mode;
  ButtonIO timeslice;
  ButtonIO data_driven;
  IO<unsigned long long> capture_limit;
  CounterIO captured_samples;
  DigitalIO armed;
  DigitalIO active;
  ButtonIO trigger_button;
  StringIO csv_path;

 private:
  // Under the lock.
  void writeRow();
  void flush();
  void closeFile();

  mutable std::mutex mutex_;
  int fd_ = -1;
  bool active_ = false;
  std::uint64_t samples_ = 0;
  std::string buffer_;
  std::vector<const FieldBase*> fields_;
};
