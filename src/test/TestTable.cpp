#include "test/TestTable.h"

#include <string>
#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<TestTable> TestTable_registration("test_table");

// Defaults under the configuration: a configured firmware or label wins.
VTree test_table_defaults(const VTree& tree) {
  return VTree()
      .set("label", "TestTable")
      .set("detail", "TestTable Demonstration")
      .set("pruss/pru0/install/value", "test_table_pru0")
      .merge(tree);
}

constexpr int kTestTableFloat32 = 3;
constexpr int kTestTableInt32 = 1;

}  // namespace

TestTable::TestTable(const VTree& tree)
    : AM335X(test_table_defaults(tree)),
      test_speed(member::tree(this, "test_speed").set("value", std::to_string(kInitialSpeedMs)).set("units", "ms")),
      shared_table(member::tree(this, "shared_table", "shared_table").set("hidden", "true")) {
  test_speed.value.get(EVENT_VALUE_CHANGED).connect([this] { onTestSpeedChanged(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { fillSharedTable(); });
}

TestTable::~TestTable() = default;

void TestTable::storeSpeed(std::uint32_t ms) {
  std::uint8_t* at = block();
  if (!at) return;
  // The firmware reads the word while it runs: one aligned atomic store.
  std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(at + kSpeedOffset))
      .store(ms, std::memory_order_release);
}

void TestTable::onTestSpeedChanged() {
  const unsigned int ms = test_speed.value.get();
  LOG("test_speed: ", ms);
  storeSpeed(ms);
}

void TestTable::fillSharedTable() {
  TableConfig& config = shared_table.config;
  std::vector<std::string> names;
  std::vector<int> types;
  std::vector<bool> editables;
  for (std::uint32_t column = 1; column <= kColumns; ++column) {
    const bool odd = column % 2 == 1;
    names.push_back("col" + std::to_string(column));
    types.push_back(odd ? kTestTableFloat32 : kTestTableInt32);
    editables.push_back(odd);
  }
  config.column_count.value.set(static_cast<unsigned int>(names.size()));
  config.row_count.value.set(10u);
  config.column_names.value.set(names);
  config.column_types.value.set(types);
  config.column_editables.value.set(editables);
  config.row_count.value.set(100u);
  shared_table.allocate();
  config.highlight_enabled.value.set(true);
  config.highlight_row_begin.value.set(0u);
  config.highlight_row_end.value.set(0u);

  if (pruss.isSharedRAMMapped()) {
    std::uint8_t* at = pruss.shared_ram.load(std::memory_order_acquire) + kBlockOffset;
    block_.store(at, std::memory_order_release);
    shared_table.attachSharedHeader(reinterpret_cast<TableSharedHeader*>(at));
    // The firmware starts at this speed whatever "test_speed" holds.
    storeSpeed(kInitialSpeedMs);
  }

  // The capacity follows the count up to 5000 rows.
  config.row_count.value.set(kRows);
  shared_table.allocate();
  // A successful allocation empties the table: the rows filled below are
  // counted again, or none would be.
  config.row_count.value.set(kRows);

  // Every cell is reported as it is written, so subscribers see each one.
  for (std::uint32_t row = 0; row < shared_table.rowCount(); ++row) {
    for (std::uint32_t column = 0; column < shared_table.columnCount(); ++column) {
      shared_table.setCell(row, column, column % 2 == 1 ? kIntegerCell : kFloatCell);
      shared_table.notifyRowChanged(row);
    }
  }
}

HTML& TestTable::renderContentHTML(HTML& element) const {
  test_speed.renderPreviewHTML(element);
  shared_table.renderContentHTML(element);
  // A table's content is empty: its view is what shows the rows here.
  shared_table.renderTableHTML(element);
  return element;
}
