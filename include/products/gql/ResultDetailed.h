#pragma once
// The sample rows of the beam that the results workspace shows: one row per
// stored sample, the summed row ("SUM") last, each row its time text and its
// 128 channel charges. Rows are stored and shown oldest first; at most
// kLimit are kept, the oldest dropped first.
//
// The browser deletes a row by choosing it (selected_row_index) and pressing
// delete_sample_button, whose value field the table names.
//
// Threads: the appends are queued on the root's I/O service and run there in
// the order queued; clearRows runs on the calling thread.

#include <array>
#include <string>

#include "core/ButtonIO.h"
#include "core/IOArray.h"
#include "core/SliderIO.h"
#include "core/VectorIO.h"
#include "core/VectorIOTable.h"
#include "sql/SqliteWrapper.h"

class ResultDetailed : public VectorIOTable {
 public:
  static constexpr std::size_t kChannels = 128;
  static constexpr std::size_t kLimit = 20000;

  explicit ResultDetailed(const VTree& tree);
  ~ResultDetailed() override;

  // The table with the row selection, the delete action and the column
  // layout (a wide time column, then the channels).
  HTML& renderContentHTML(HTML& element) const override;
  // An open "Detailed" section holding the table.
  HTML& renderDetailsHTML(HTML& element) const override;

  // Queues the append of one row.
  void postMessage(const std::string& timestamp, const std::array<double, kChannels>& values);
  // No rows: every column emptied.
  void clearRows();

  // Used only to make the day counter table, which the beam numbering reads.
  SqliteWrapper database;
  // channel_data_1 .. channel_data_128, pC.
  IOArray<AnalogVectorIO, kChannels> channel_data;
  StringVectorIO timestamp;
  // The row looked at, counted from the oldest; -1 for none.
  SliderIO selected_row_index;
  ButtonIO delete_sample_button;

 private:
  void onInitialised();
  void append(const std::string& timestamp, const std::array<double, kChannels>& values);
};
