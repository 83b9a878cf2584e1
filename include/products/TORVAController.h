#pragma once
// The process controller of the ion-chamber simulator: a controller over the
// simulator's register block (TORVAControlPointRegisters.h), built by the
// product as its child "dose_controller" with the board's administration
// node and the product's control-point table.
//
// It turns the control points (one beam spot per row) into the DAC command
// table "table_dac_command" that the PRU firmware plays spot by spot: per
// spot 128 strip values drawing a Gaussian profile across the strips, and
// one high-current (HCC) value, each in DAC codes per volt of beam voltage.
// Column c belongs to DAC slot c (the strip that "pin_mapping_mode" maps
// there). The zero-current codes go to the firmware in the register block,
// with the perturbations of the interlock tests.
//
// Control-point cells used (zero-based, 32-bit floats): 2 and 3 the high
// and low IC3 current commands, 4 and 5 the position limits, 6 and 7 the
// sigma limits; written back: 9 the IC3 current command, 10 the position,
// 11 the sigma (strips from 1), 13 the beam current in amperes.
//
// A point whose sigma is not above 0, or whose position, sigma or current is
// not finite (an empty cell reads as a NaN), gets a row of zeros rather than
// codes computed from a division: the firmware would multiply them into the
// strips. Points past the command table's 10000 rows are left out, and a
// start is refused while the table holds more points than were built.
//
// The controller needs a TORVA parent; under any other it logs one error at
// initialisation and does no table work.
//
// Threads: the evaluation hook and the periodic work run on the root's
// routine thread; the table hook on the thread that loads the points;
// applyInterlockTest also on the thread that changes a test setting. The
// table build and the interlock test hold one lock of their own, since both
// rewrite command-table rows and the remembered test row. The register words
// are single atomic stores, in the order the firmware expects them: the rows
// before the test words, the test point before its gain and offset.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/ProcessDigitalInput.h"
#include "core/SelectIO.h"
#include "core/table/TableSharedPRU.h"
#include "products/TORVAControlPointRegisters.h"
#include "products/TORVAInterlocksTest.h"
#include "products/controls/Controller.h"

class TORVA;

class TORVAController : public Controller<TORVAControlPointRegisters> {
 public:
  static constexpr std::uint32_t kStrips = 128;
  static constexpr std::uint32_t kColumns = kStrips + 1;
  static constexpr std::uint32_t kRowCapacity = 10000;
  // Column type of a 32-bit float.
  static constexpr int kFloatColumn = 3;
  // Control-point columns (zero-based).
  static constexpr std::uint32_t kCurrentHigh = 2, kCurrentLow = 3, kPositionMin = 4, kPositionMax = 5;
  static constexpr std::uint32_t kSigmaMin = 6, kSigmaMax = 7, kCurrentCommand = 9, kPosition = 10, kSigma = 11;
  static constexpr std::uint32_t kBeamCurrent = 13;

  TORVAController(const VTree& tree, AdminManager& admin, ControlPointTable& table);
  ~TORVAController() override;

  // --- operations of the bases -------------------------------------------------------
  HTML& renderContentHTML(HTML& element) const override;
  void onEvaluate() override;
  // Refused (one error line) while the control points outnumber the rows built.
  void start() override;
  void resetController() override;
  void accumulateActiveTime() override;
  // The first call binds the block; every call rebinds the command table.
  void attachRegisters(void* address) override;
  virtual HTML& renderControlFlagsHTML(HTML& element) const;

  // --- the table work -------------------------------------------------------------------
  void defineDacColumns();
  void buildDacCommandTable();
  void applyInterlockTest();

  // The product, null under any other parent.
  TORVA* owner() const { return owner_; }
  // Rows of "table_dac_command" written by the last build.
  std::uint32_t rowsBuilt() const { return rows_built_.load(std::memory_order_acquire); }
  // The 129 column names.
  static std::vector<std::string> dacColumnNames();

 private:
  void onInitialized();
  void onPointsLoaded();
  void evaluationHook();
  bool sharedRAMMapped() const;
  // The command-table row of a profile; false (row left to the caller) when
  // the profile cannot be computed.
  bool writeProfileRow(std::uint32_t row, float mean, float sigma);
  float cellFloat(std::uint32_t row, std::uint32_t column) const;
  void setCellFloat(std::uint32_t row, std::uint32_t column, float value);

  TORVA* owner_;
  std::mutex table_mutex_;
  // The row the Gaussian test last wrote, restored when the test moves.
  std::uint32_t perturbed_row_ = 0;
  std::atomic<std::uint32_t> rows_built_{0};
  bool was_complete_ = false;
  bool evaluated_ = false;
  std::vector<Disconnector> outside_;

 public:
  TableSharedPRU table_dac_command;
  SelectIO beam_vol_source;
  ButtonIO beam_vol_in_map;
  ButtonIO beam_vol_anlog_in;
  IO<unsigned int> in_sync_count;
  IO<unsigned int> gaussian_sigma_maximum;
  AnalogIO beam_current;
  AnalogIO point_beam_position;
  AnalogIO point_beam_sigma;
  ProcessDigitalInput in_gate;
  ProcessDigitalInput in_point_start;
  DigitalIO distributing_state;
  // "time_elapsed" is the base's session timer.
  AnalogIO point_time_elapsed;
  AnalogIO maximum_time_elapsed;
  TORVAInterlocksTest interlock_test;
};
