#pragma once
// The beam energies (MeV) of one stored run-preset program, beam 1 first, and
// the id of its stored row (0 while none is loaded).
//
// Threads: loadRunPreset runs on the thread that asks; the table's own
// wrapper serialises its connections.

#include <string>

#include "core/IO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "sql/SqliteWrapper.h"

class RunPresetSetting2 : public VectorIOTable {
 public:
  explicit RunPresetSetting2(const VTree& tree);
  ~RunPresetSetting2() override;

  HTML& renderContentHTML(HTML& element) const override;

  // The energies and the id of the program of that name; empty and 0 when
  // none is stored.
  void loadRunPreset(const std::string& name);

  SqliteWrapper database;
  AnalogVectorIO nominal_energy;
  IO<int> id_number;
};
