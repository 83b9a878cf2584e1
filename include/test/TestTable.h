#pragma once
// A bring-up board that shows how fast a data table shared with the PRU
// firmware can be filled and followed ("test_table"). The board names its own
// firmware for the first PRU core ("test_table_pru0", the configuration
// wins), and once it is initialised it shapes its table to ten columns of
// alternating float32 and int32 cells, hands the firmware the table's
// descriptor and a speed word, and fills 5000 rows from this side.
//
// The demonstration block in the PRU shared RAM (byte 228 on): the table's
// 216-byte descriptor, then "test_speed" in ms as a 32-bit word (shared RAM
// byte 444). The firmware reads the speed word; this side writes it once
// with 1000 when the block is bound and on every change of "test_speed".
//
// Threads: the fill runs on the thread that fires the board's initialised
// event (the start passes); the speed handler on the thread that changes
// "test_speed" (a browser's write). The block pointer is published
// atomically, and the speed word is one aligned atomic store.

#include <atomic>
#include <cstdint>

#include "core/IO.h"
#include "core/table/TableSharedPRU.h"
#include "devices/AM335X.h"

class TestTable : public AM335X {
 public:
  // Where the block lies in the shared RAM, and the speed word in the block.
  static constexpr std::uint32_t kBlockOffset = 228;
  static constexpr std::uint32_t kSpeedOffset = 216;
  // The speed word written when the block is bound.
  static constexpr std::uint32_t kInitialSpeedMs = 1000;
  static constexpr std::uint32_t kColumns = 10;
  static constexpr std::uint32_t kRows = 5000;
  // The cells of the fill: float 2.0 in the even (0-based) columns, 1 in the others.
  static constexpr std::uint32_t kFloatCell = 0x40000000;
  static constexpr std::uint32_t kIntegerCell = 1;

  explicit TestTable(const VTree& tree);
  ~TestTable() override;

  // The preview of "test_speed", then the table's content and its view.
  HTML& renderContentHTML(HTML& element) const override;

  // Logs the new speed and copies it to the block when one is bound.
  void onTestSpeedChanged();
  // Shapes and fills the table; binds the block when the shared RAM is mapped.
  void fillSharedTable();

  // The block in the shared RAM, null until bound.
  std::uint8_t* block() const { return block_.load(std::memory_order_acquire); }

 private:
  void storeSpeed(std::uint32_t ms);

  std::atomic<std::uint8_t*> block_{nullptr};

 public:
  IO<unsigned int> test_speed;
  TableSharedPRU shared_table;
};
