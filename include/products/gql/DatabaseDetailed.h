#pragma once
// The beam chosen in the database workspace, rebuilt from the database: its
// newest channel row as the table's only column and as the channels of
// detailed_data, its summary row (values, verdict, deviations and their
// colours) and its detector snapshot; and the compare line, the newest
// channel row of another beam as whole numbers.
//
// A beam's newest channel row is the one last in text order of its
// timestamps: the sum row "SUM" when it has one.
//
// Threads: loads run their queries on the calling thread; the UPDATE of an
// edit is queued on the root's I/O service. Values reach SQL only as bound
// values.

#include <string>

#include "core/IO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "products/gql/data-structure/GQLDataSet.h"
#include "sql/SqliteWrapper.h"
#include "web/WorkWindow.h"

class DatabaseDetailed : public VectorIOTable {
 public:
  // The four fieldsets of the beam shown.
  class DerivedWindow : public ReferenceWorkWindow<DatabaseDetailed> {
   public:
    DerivedWindow(const VTree& tree, DatabaseDetailed& table);
    ~DerivedWindow() override;
    HTML& renderWindowHTML(HTML& element) const override;
  };

  explicit DatabaseDetailed(const VTree& tree);
  ~DatabaseDetailed() override;

  // The beam's information, result, fit and analysed values in four
  // fieldsets.
  HTML& renderContentHTML(HTML& element) const override;

  // Shows the stored beam of that collect time, its channels from the
  // newest channel row of that name. A query that finds nothing leaves its
  // part cleared.
  void loadBeam(const std::string& collect_time, const std::string& name);
  // The newest channel row of the beam of that name as the compare line;
  // without one the line keeps its content.
  void loadCompareLine(const std::string& name);
  // Queues the store of the shown beam's edited name (also into its channel
  // rows), nominal energy and beam type.
  void updateEditedData();
  // No beam shown: no rows, the data set cleared.
  void clearBeam();

  // The table's own connection to the beam database.
  SqliteWrapper database;
  // The channel charges of the beam shown, the table's only column.
  AnalogVectorIO channels_data;
  // The beam shown.
  GQLDataSet detailed_data;
  GQLDataSet suppressed_data;
  DerivedWindow window;
  IO<int> selected_row_index;
  // The bars the figure highlights; not filled here.
  VectorIO<int> highlight_bars;
  // The compare line of the bar figure.
  VectorIO<int> compare_line_db_data;
};
