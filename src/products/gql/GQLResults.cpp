#include "products/gql/GQLResults.h"

#include "core/member.h"
#include "products/gql/GQL.h"

GQLResults::GQLResults(const VTree& tree)
    : Component(VTree().set("label", "Beam Plot").set("detail", "Beam Plot Workspace").merge(tree)),
      product_(dynamic_cast<GQL*>(getParent())),
      selected_dataset(member::tree(this, "selected_dataset", "Selected Dataset").set("hidden", "true")) {}

GQLResults::~GQLResults() = default;

void GQLResults::handleDataClick(const std::string& collect_time) {
  post([this, collect_time] { loadResult(collect_time); });
}

void GQLResults::loadResult(const std::string& collect_time) {
  if (!product_) return;
  const SqliteWrapper::Rows rows = product_->database.query(
      "SELECT * FROM gql_main WHERE collect_time = ? ORDER BY collect_time DESC LIMIT 1;", {collect_time});
  if (rows.empty()) return;
  const SqliteWrapper::Row& row = rows.back();
  selected_dataset.collect_time.value.set(SqliteWrapper::cellText(row, "collect_time"));
  selected_dataset.update_time.value.set(SqliteWrapper::cellText(row, "update_time"));
  selected_dataset.beam_name.value.set(SqliteWrapper::cellText(row, "name"));
}
