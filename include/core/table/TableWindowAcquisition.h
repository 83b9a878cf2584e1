#pragma once
// Records a burst of samples of a set of channels into a shared table: the
// user or a controller presses Collect, the window arms, waits for its start
// trigger and then takes one row per poll (the sample time in column 0, one
// column per channel that was visible at Collect) until the buffer is full
// or the user cancels. Rows reach browsers through the table's notifications,
// batched to one report every 0.5 s (steady clock), and the store file when
// storing is on.
//
// ADC boards and products build it as their child "data_acquisition", add
// their channels before initialisation and call poll once per sample period;
// it is not registered with the node factory.
//
// Threads: poll runs on the owner's acquisition thread, collect and cancel on
// whichever thread presses or calls. One recursive lock serialises the three,
// so the armed and active state and the latched period and size change as
// one, and collect never lays out or reallocates the row block while a poll
// writes into it. The notifications and events they make run under it; a
// subscriber on the same thread may call collect or cancel again, but must
// not wait for another thread that calls them.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/EdgeTriggerNode.h"
#include "core/IO.h"
#include "core/table/TableSharedPRU.h"

class TableWindowAcquisition : public TableSharedPRU {
 public:
  static constexpr Events kAcquisitionStarted = static_cast<Events>(18);
  static constexpr Events kAcquisitionFinished = static_cast<Events>(32);
  // The least time between two progress reports of one acquisition.
  static constexpr std::chrono::milliseconds kProgressInterval{500};

  explicit TableWindowAcquisition(const VTree& tree);
  ~TableWindowAcquisition() override;

  void init2() override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using TableSharedPRU::renderSummaryHTML;

  // Before initialisation only; the IO must outlive the window.
  void addChannel(IO<float>& channel);
  void collect();
  void cancel();
  void poll();
  void configureColumns();

  // The channels that have a column in the current layout, in column order.
  std::vector<IO<float>*> visibleChannels() const;

 private:
  void applyBufferSizeRule();
  void start();
  void onSampleCount();
  void reportProgress(std::uint32_t count);
  void finish();
  void applyButtonStates();

  mutable std::recursive_mutex acquisitionMutex_;
  float latchedPeriod_ = 0.0f;
  std::uint32_t latchedSize_ = 0;
  std::chrono::steady_clock::time_point lastProgress_{};
  std::vector<IO<float>*> channels_;
  std::vector<IO<float>*> visibleChannels_;

 public:
  ButtonIO collect_button;
  ButtonIO cancel_button;
  DigitalIO armed;
  DigitalIO active;
  IO<unsigned int> buffer_size;
  IO<unsigned int> sample_count;
  IO<float> sample_period;
  EdgeTriggerNode start_trigger;
};
