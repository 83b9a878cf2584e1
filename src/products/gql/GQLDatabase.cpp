#include "products/gql/GQLDatabase.h"

#include "core/member.h"
#include "std/device.h"
#include "std/filesystem.h"

GQLDatabase::GQLDatabase(const VTree& tree)
    : Component(VTree().set("label", "Database").set("detail", "Database Workspace").merge(tree)),
      database_overview(member::tree(this, "database_overview", "Data Management")),
      database_detailed(member::tree(this, "database_detailed", "Details")),
      export_button(member::tree(this, "export_button", "Export", "Export selected beam data.")
                        .set("icon", "export")
                        .set("value", kExportFolder)) {
  export_button.get(EVENT_NODE_INITIALIZED).connect([] { filesystem::create_dir(device::path(kExportFolder)); });
}

GQLDatabase::~GQLDatabase() = default;
