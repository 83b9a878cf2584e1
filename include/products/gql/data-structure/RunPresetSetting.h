#pragma once
// The editor of the stored run-preset programs: named lists of up to ten beam
// energies in the table run_preset_rule. A program is created by name and
// number of beams (its energies start at 0), chosen in the list, edited in
// the two tables (Edit unlocks the cells and the sample count, Update writes
// the chosen row and locks them again) and deleted.
//
// The node fires its value-changed event (6) after every create, update and
// delete, so the run preset workspace refills its program choice, and event
// 10 after a delete, after event 6.
//
// Program names are users' texts: they reach SQL only as bound values.
//
// Threads: every handler runs on the thread that sets the IO or presses the
// button (a browser connection, the start passes). The node and the details
// table each own a wrapper; nothing locks across the two tables.

#include <string>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/StringIO.h"
#include "products/gql/data-structure/RunPresetSetting1.h"
#include "products/gql/data-structure/RunPresetSetting2.h"
#include "sql/SqliteWrapper.h"

class RunPresetSetting : public Component {
 public:
  // The most beams a program holds.
  static constexpr unsigned kMaxBeams = 10;
  // Fired on the node after a program was deleted, after event 6.
  static constexpr Events EVENT_RUN_PRESET_DELETED = static_cast<Events>(10);

  // What an update did.
  enum class UpdateOutcome {
    Written,         // the statement ran (the database may still have refused it)
    NothingToWrite,  // no row chosen, or fewer than one beam
    TooManyBeams,    // refused before any SQL: more than ten beams
  };

  explicit RunPresetSetting(const VTree& tree);
  ~RunPresetSetting() override;

  HTML& renderContentHTML(HTML& element) const override;

  // A new program of that name and number of beams; the outcome in
  // text_message.
  void addRunPreset(const std::string& name, unsigned count);
  // The chosen row of the list, with the energies of the details, into the
  // stored row of that id.
  UpdateOutcome updateRunPreset(unsigned id);
  // Deletes the loaded program and lists the programs again.
  void deleteRunPreset();
  // The program of the chosen row into selected_run_preset_name.
  void selectRow();

  SqliteWrapper database;
  StringIO run_preset_name_add;
  AnalogIO number_of_beam_runs_add;
  StringIO text_message;
  ButtonIO new_button;
  ButtonIO delete_button;
  ButtonIO update_button;
  ButtonIO edit_button;
  StringIO selected_run_preset_name;
  // The samples the run preset workspace collects for each beam.
  IO<unsigned int> numbers_of_sample;
  RunPresetSetting1 run_preset_config1;
  RunPresetSetting2 run_preset_config2;

 private:
  // The cells and the sample count writable (editing) or read-only.
  void setEditing(bool editing);
};
