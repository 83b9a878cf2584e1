#pragma once
// The control points of a treatment or test run: one row per point in a
// table shared with the PRU firmware that plays them back, and a second
// table that records one row per timeslice while a run goes on. The columns
// come from the XML map file, the rows from the CSV points file; the map must
// name exactly `ordered_column_names`, in order, which is the contract with
// the firmware. Products build it as their child "control_point_table"; it is
// not registered with the node factory.
//
// Loads: the map is read on the root's general context, the points as one
// job of the control loop (a load never runs beside the controllers'
// evaluation). Points are not loaded while a map load runs or after one
// failed. The load states are 0 idle or loading, 1 failed, 2 loaded.
//
// Files: both files and the volumetric slices live under the device root;
// a volumetric folder is removed only when it lies strictly inside the
// archive upload's extraction folder.

#include <cstdint>
#include <string>
#include <vector>

#include "core/AnalogIO.h"
#include "core/ArchiveUploadIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/IO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"
#include "core/VectorIO.h"
#include "core/table/TableSharedPRU.h"

class ControlPointTable : public Component {
 public:
  static constexpr Events kPointsLoaded = static_cast<Events>(1);
  static constexpr Events kReloaded = static_cast<Events>(10);

  explicit ControlPointTable(const VTree& tree);
  ~ControlPointTable() override;

  // --- operations -----------------------------------------------------------------
  virtual void attachSharedHeader(TableSharedHeader* header);
  virtual void loadFileXML();
  virtual void loadPoints();
  virtual void loadFileCSV(const StringIO& path);
  virtual std::vector<std::string> splitCSVLine(const std::string& line) const;

  void init1() override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;

  bool hasRows() const;
  bool canCaptureTimeslice() const;
  void loadVolumetricSlice();
  void reloadTables();
  void updateVolumetricPaths();
  void removeVolumetricDirectory();
  void updateTimesliceCommitTimeout();

  // --- loaders ----------------------------------------------------------------------
  void readXMLMap();
  void runCSVLoad(const std::string& path, TableSharedPRU& into);
  // One flag per header column (1 used); empty when the header is refused.
  std::vector<std::uint32_t> readCSVHeader(TableSharedPRU& into, const std::string& text);
  // Logs every differing position over the shorter list; false if any.
  static bool compareColumnOrder(const std::vector<std::string>& expected, const std::vector<std::string>& actual);

 private:
  struct MapContext;
  template <typename Tree>
  void readXMLColumns(MapContext& context, TableSharedPRU& into, const Tree& list);
  static void colourState(StateIO<int>& state);

 public:
  TableSharedPRU table;
  TableSharedPRU timeslice_table;
  IO<unsigned int> timeslice;
  StateIO<int> configuration_load_state;
  UploadIO configuration_upload;
  StateIO<int> points_load_state;
  UploadIO points_upload;
  VectorIO<std::string> ordered_column_names;
  ArchiveUploadIO volumetric_slices_upload;
  StringIO volumetric_directory_name;
  StringIO volumetric_directory_path;
  StringIO volumetric_slice_file_name;
  StringIO volumetric_slice_pending_file_name;
  StringIO volumetric_slice_file_path;
  ButtonIO volumetric_slice_load;
  AnalogIO load_duration;
};
