#pragma once
// One named persistent store of IO values: every IO whose store attribute
// names the policy is bound to it at start, and the policy writes their
// current values into one JSON file, the policy's name with ".json" in its
// directory, from which the store manager restores them at the next start.
// It saves at the store manager's tick when periodic saving is on, or when it
// is dirty: after binding, and after a change of a bound value when change
// saving was on at binding.
//
// Threads: binding and loading run on the start pass before the ticks begin;
// ticks (and so saves) run on the store manager's routine; change callbacks
// only set the dirty flag, from whichever thread set the value. A lock keeps
// one save at a time over the text buffer and the bound list.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/DigitalIO.h"
#include "core/Event.h"
#include "core/Node.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"

class IOBase;

class StorePolicy : public Node {
 public:
  explicit StorePolicy(const VTree& tree);
  ~StorePolicy() override;

  // The directory's value, "/", the name and ".json".
  std::string filePath() const;
  // The file text of the bound IOs into the policy's buffer, which it returns;
  // IOs never set are left out unless include_unset.
  const std::string& toJSON(bool include_unset);
  // Writes the file text to the device path; nothing without a bound IO.
  void save(const std::string& path, bool include_unset);
  void saveFile(bool include_unset);
  void load();
  void removeFile();
  // Saves when periodic saving is on or the policy is dirty.
  void tick();
  void addStoreIO(IOBase& io);
  // Removes every binding of the IO; its change subscription stays.
  void removeStoreIO(IOBase* io);
  void markDirty();
  bool isDirty() const { return dirty_->load(); }
  // A copy of the bound IOs, in binding order.
  std::vector<IOBase*> storeIOs() const;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Node::renderSummaryHTML;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

  StringIO directory;
  SelectIO retention_policy;
  ButtonIO never;
  ButtonIO user_lifetime;
  ButtonIO factory_lifetime;
  DigitalIO initial_load_enabled;
  DigitalIO periodic_save_enabled;
  DigitalIO change_event_save_enabled;

 private:
  mutable std::mutex mutex_;
  std::string text_;
  std::vector<IOBase*> ios_;
  // Shared with the change callbacks: one already running when the policy
  // goes (and cuts them) still finds its flag.
  std::shared_ptr<std::atomic<bool>> dirty_ = std::make_shared<std::atomic<bool>>(false);
  std::vector<Disconnector> subscriptions_;
};
