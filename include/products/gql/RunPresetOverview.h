#pragma once
// The beams of the chosen run-preset program and the run's header in the run
// preset workspace; rows are stored oldest first and shown newest first.
//
// The program choice (run_preset_mode) offers the stored programs in name
// order in ten option slots; the chosen program's name is kept in
// selected_run_preset_mode, across restarts.

#include <memory>
#include <vector>

#include "core/ButtonIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"
#include "core/VectorIOTable.h"
#include "sql/SqliteWrapper.h"

class RunPresetOverview : public VectorIOTable {
 public:
  // The programs the choice offers at most.
  static constexpr std::size_t kOptionSlots = 10;

  explicit RunPresetOverview(const VTree& tree);
  ~RunPresetOverview() override;

  // Gives the option slots the names of the stored programs, in name order
  // (the slots beyond them hidden and unnamed), and selects the slot named
  // selected_run_preset_mode again. With no program stored nothing changes.
  void loadRunPresetOptions();

  SqliteWrapper database;

  // The row the browser chose, counted in shown order; -1 for none.
  IO<int> selected_row_index;
  SelectIO run_preset_mode;
  StringIO selected_run_preset_mode;
  StringIO selected_detector_mode;

 private:
  // After run_preset_mode: the slots are its children and die before it.
  std::vector<std::shared_ptr<ButtonIO>> option_slots_;
};
