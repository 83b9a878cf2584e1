#include "products/gql/DatabaseOverview.h"

#include "core/member.h"
#include "std/device.h"
#include "std/filesystem.h"

DatabaseOverview::DatabaseOverview(const VTree& tree)
    : VectorIOTable(VTree().set("hidden", "true").merge(tree)),
      selected_detector_mode(member::tree(this, "selected_detector_mode", "Selected Detector").set("store", "config")),
      database("/root/config/gql_database.db"),
      upload_data_csv(member::tree(this, "upload_data_csv", "Upload Data", "Upload collected beam data.")
                          .set("target/value", std::string(kUploadFolder) + "/beam_run_data.csv")
                          .set("accept/value", ".csv")) {
  upload_data_csv.get(EVENT_NODE_INITIALIZED).connect([] { filesystem::create_dir(device::path(kUploadFolder)); });
  upload_data_csv.get(EVENT_IO_PRESSED).connect([this] {
    if (!uploadBeamRunCSV()) return;
    search();
    emit(EVENT_BEAM_IMPORTED);
  });
}

DatabaseOverview::~DatabaseOverview() = default;

// The list and its columns are made by the database workspace; until then
// there is nothing to rebuild.
void DatabaseOverview::search() {}
