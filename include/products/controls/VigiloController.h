#pragma once
// The pixel dose guard of the GY730: each of the 256 pixels of the chamber
// has a target dose from a CSV file; while a run is active every acquisition
// cycle takes the charge each pixel has accumulated off its target, and the
// first cycle on which some pixel's remaining dose falls below the threshold
// marks that pixel and stops the run: relay A opens and fibre transmitter 1
// drops, so that the outside equipment ends the beam. There is no register
// block: the state and the command live in "arm_state" and
// "arm_command_state" (the codes of a register block), and the work runs on
// the ARM, driven by the board's acquisition cycles (event 20 of "adc").
//
// Pixel k is the pixel of row k / 16 and column k % 16. Doses and the
// threshold are in the charge unit of the board's accumulated values.
//
// Target-dose file: line 0 a header, lines 1 to 16 a row label and the
// targets of one pixel row; a line of fewer than 17 fields ends the reading,
// fields after the 17th and lines after the 16th data line are ignored, and
// a field that is not entirely a decimal number (or nan, inf, infinity) is
// logged and skipped. A file with a target that is not finite (nan, inf) is
// refused whole with an "Error: " line: such a target would switch its
// pixel's guard off. The file lies directly in "/root/config": "csv_path"
// and the upload's target refuse any other place (the upload would write
// there).
//
// A start that the base refuses changes nothing here; the acquisition cycles
// work only while the state text reads "active".
//
// Threads. The sample handler runs on the board's acquisition thread, the
// commands on the threads that press the buttons or on the evaluation
// thread, the file read after an upload on the root's I/O thread. Each takes
// the controller's session lock around the dose arrays, "highlight_pixels"
// and the state IOs; the board's accumulated values are read and cleared by
// its shared-array rule (ZEK6ADC).

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "core/IO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
#include "core/VectorIO.h"
#include "products/controls/ControllerBase.h"

class GY730;

class VigiloController : public ControllerBase {
 public:
  static constexpr std::size_t kPixels = 256;
  static constexpr std::size_t kRowPixels = 16;
  // The folder the target-dose file must lie in, directly.
  static constexpr const char* kFolder = "/root/config";
  static constexpr const char* kDefaultPath = "/root/config/target_dose.csv";

  enum State : unsigned short { kIdle = 0, kActive = 1, kError = 2, kStopped = 3, kComplete = 4 };
  enum Command : unsigned short { kPause = 0, kStart = 1, kStop = 2, kReset = 3 };

  VigiloController(const VTree& tree, AdminManager& admin, ControlPointTable& table);
  ~VigiloController() override;

  // Reads the file named by "csv_path"; a missing or refused file changes nothing.
  void parseCsvFile();

  // --- operations of the bases, in slot order -----------------------------------------
  void onEvaluate() override;
  bool isIdle() const override { return stateIs(kIdle); }
  bool isActive() const override { return stateIs(kActive); }
  bool isComplete() const override { return stateIs(kComplete); }
  bool isError() const override { return stateIs(kError); }
  bool isStopped() const override { return stateIs(kStopped); }
  bool isPauseCommanded() const override { return commandIs(kPause); }
  bool isStartCommanded() const override { return commandIs(kStart); }
  bool isStopCommanded() const override { return commandIs(kStop); }
  bool isResetCommanded() const override { return commandIs(kReset); }
  void start() override;
  void pause() override;
  void stop() override;
  void resetController() override;
  HTML& renderHook(HTML& element) const override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;

  // Copies of the doses in pixel order, for pages and the image.
  std::array<double, kPixels> targetDoses() const;
  std::array<double, kPixels> remainingDoses() const;
  // The product the guard works on; null when the parent is not a GY730.
  GY730* product() const { return product_; }

  // Whether a path names a ".csv" file directly in the folder once links
  // and ".." are resolved; its host path, or "" when it does not.
  static std::string confinedFile(const std::string& device_path);

 private:
  bool stateIs(unsigned short code) const { return arm_state.value.get() == code; }
  bool commandIs(unsigned short code) const { return arm_command_state.value.get() == code; }
  void onInitialized();
  void onCycle();
  // The number of pixels the image holds, at most kPixels.
  std::size_t pixelCount() const;
  // The board's accumulated values; zeros while a clear waits for the board.
  void readAccumulated(std::array<float, kPixels>& into) const;
  void show(const char* text, const char* colour);

  GY730* product_;
  std::array<double, kPixels> target_{};
  std::array<double, kPixels> remaining_{};
  // Counts the base's writes of "pru_command_state": a start that the base
  // accepted has written the start command.
  std::atomic<unsigned> base_commands_{0};
  // Subscriptions on the board, which outlives the controller's start.
  std::vector<Disconnector> board_;

 public:
  StateIO<unsigned short> arm_state;
  StateIO<unsigned short> arm_command_state;
  VectorIO<int> highlight_pixels;
  StringIO csv_path;
  UploadIO upload_target_dose;
  IO<double> dose_threshold;
};
