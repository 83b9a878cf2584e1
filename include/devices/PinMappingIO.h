#pragma once
// Channel mappings of the multi-channel boards: the boards number their
// inputs in the order the converters deliver them, a detector or test
// fixture wires them in another. A PinMappingIO holds one mapping (and its
// inverse) and can load it from an uploaded CSV file; PinMappingSelectIO
// offers the factory, universal-tester and uploaded mappings and answers the
// boards' index look-ups through the chosen one.
//
// The mapping file: a header line, then one line per channel in channel
// order whose first field is the channel's pin number, 1-based (an optional
// "+" allowed); further fields are ignored, and a line of fewer than two
// fields ends the file. A file is adopted only when it is a whole
// permutation: exactly as many channel lines as the owner's channel count,
// naming each pin from 1 to that count once. Anything else is refused with
// one "Error: " line and the mapping in use is kept, because the boards index
// their packets and the firmware's channel map with the mapped numbers. A
// missing file means no custom mapping: every index maps to itself.
//
// Threads: the boards look indices up on their packet threads while an
// upload or a mode change replaces the mapping on another; a mapping and its
// inverse are swapped in whole under a small lock, so a look-up never sees
// half of a new table.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/DigitalIO.h"
#include "core/SelectIO.h"
#include "core/UploadIO.h"
#include "core/ValueLock.h"

class PinMappingIO : public UploadIO {
 public:
  static constexpr Events kMappingChanged = static_cast<Events>(20);

  explicit PinMappingIO(const VTree& tree);
  ~PinMappingIO() override;

  // mapping[index], or the index itself beyond the table.
  std::int32_t mapIndex(std::uint32_t index) const;
  // inverse[index], or the index itself beyond the table.
  std::int32_t unmapIndex(std::uint32_t index) const;
  // A 1-based table: each entry less 1 becomes the mapping. Fires nothing.
  void setMapping(const std::vector<std::int32_t>& one_based);
  // A 0-based table taken over as it is. Fires nothing.
  void adoptMapping(std::vector<std::int32_t>&& zero_based);
  // Rebuilds the inverse of the mapping in use.
  void buildInverse();
  // Reads the mapping file at the target; true when a mapping was adopted
  // (an empty one for a missing file). Never throws: a refused file is
  // logged and leaves the mapping as it was.
  bool readCSV();

  std::vector<std::int32_t> mapping() const;
  std::vector<std::int32_t> inverse() const;
  // The number of channels an uploaded file must map; the owner sets it (a
  // select hands its uploaded mapping the length of its default mapping).
  void setChannelCount(std::uint32_t count);
  void setChannelCount(std::function<std::uint32_t()> count);
  std::uint32_t channelCount() const;

 private:
  struct Tables {
    std::vector<std::int32_t> mapping;
    std::vector<std::int32_t> inverse;
  };
  void install(std::vector<std::int32_t>&& mapping);
  void onFileHash();

  mutable ValueLock tables_lock_;
  std::shared_ptr<const Tables> tables_;
  std::function<std::uint32_t()> channel_count_;

 public:
  DigitalIO use_csv_mapping;
};

class PinMappingSelectIO : public SelectIO {
 public:
  static constexpr Events kMappingChanged = static_cast<Events>(20);

  explicit PinMappingSelectIO(const VTree& tree);
  ~PinMappingSelectIO() override;

  // The select's preview, then the upload of the custom mapping.
  HTML& renderPreviewHTML(HTML& element) const override;
  // Options are gathered here: a value configured before (an option added
  // by the product, chosen in the configuration) becomes the active mapping
  // now, since its change found no option to take.
  void init2() override;

  std::int32_t mapIndex(std::uint32_t index) const { return active_.load(std::memory_order_acquire)->mapIndex(index); }
  std::int32_t unmapIndex(std::uint32_t index) const {
    return active_.load(std::memory_order_acquire)->unmapIndex(index);
  }
  PinMappingIO& activeMapping() const { return *active_.load(std::memory_order_acquire); }

 private:
  void chooseActive();
  void onOperationMode();
  void showModeOptions();

  std::atomic<PinMappingIO*> active_;
  // The mode select lives in the administration node, which may outlive this.
  Disconnector mode_disconnect_;
  SelectIO* mode_ = nullptr;

 public:
  PinMappingIO default_mapping;
  PinMappingIO ut_mapping;
  PinMappingIO csv_mapping;
};
