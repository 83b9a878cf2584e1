#include "core/StorePolicy.h"

#include "core/IOBase.h"
#include "core/NodeFactory.h"
#include "core/StoreManager.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "formats/markdown.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/x2x.h"

namespace {

NodeFactory::Registration<StorePolicy> StorePolicy_registration("store_policy");

VTree store_policy_defaults(const VTree& tree) { return VTree().set("icon", "clipboard-file").merge(tree); }

VTree policy_setting(Vertex* owner, const char* name, const char* label, const char* value, const char* detail) {
  return member::tree(owner, name, label, detail)
      .set("value", value)
      .set("store", "admin")
      .set("permissions", "develop");
}

VTree retention_option(Vertex* select, const char* name, const char* label, const char* icon, const char* detail) {
  return member::tree(select, name, label, detail).set("icon", icon);
}

}  // namespace

StorePolicy::StorePolicy(const VTree& tree)
    : Node(store_policy_defaults(tree)),
      directory(member::tree(this, "directory", "Directory", "The directory that the storage policy will use.")
                    .set("value", "/root/config")
                    .set("readonly", "true")),
      retention_policy(policy_setting(this, "retention_policy", "Retention Policy", "user_lifetime",
                                      "The retention policy used by the storage policy.")
                           .set("dropdown/value", "true")),
      never(retention_option(&retention_policy, "never", "Never", "delete", "This policy never saves the store.")),
      user_lifetime(retention_option(&retention_policy, "user_lifetime", "User Lifetime", "user",
                                     "This policy saves the store for the lifetime dictated by the user.")),
      factory_lifetime(retention_option(&retention_policy, "factory_lifetime", "Factory Lifetime", "office",
                                        "This policy saves the store for the lifetime dictated by the factory.")),
      initial_load_enabled(policy_setting(this, "initial_load_enabled", "Initial Load Enabled", "true",
                                          "Enable loading of this store policy on startup.")),
      periodic_save_enabled(policy_setting(this, "periodic_save_enabled", "Periodic Save Enabled", "false",
                                           "Enable periodic saving of this store policy.")),
      change_event_save_enabled(policy_setting(this, "change_event_save_enabled", "Change Event Save Enabled",
                                               "false",
                                               "Enable saving of this store policy on change events of the IO.")) {}

StorePolicy::~StorePolicy() {
  for (const Disconnector& cut : subscriptions_) cut();
}

std::string StorePolicy::filePath() const { return directory.value.get() + "/" + getName() + ".json"; }

const std::string& StorePolicy::toJSON(bool include_unset) {
  text_.clear();
  text_.push_back('{');
  bool first = true;
  for (const IOBase* io : ios_) {
    const FieldBase* value = io->valueField();
    if (!value || (!include_unset && value->isUnset())) continue;
    if (!first) text_.push_back(',');
    first = false;
    text_.append("\n ");
    // Quoted and escaped: an alias holding a quote or a backslash would
    // otherwise break the file.
    x2x::to_json(io->getAlias(), text_);
    text_.append(": ");
    value->writeJSON(text_);
  }
  text_.append("\n}");
  return text_;
}

void StorePolicy::save(const std::string& path, bool include_unset) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ios_.empty()) return;
  const std::string target = device::confined(path);
  if (target.empty()) return;
  toJSON(include_unset);
  filesystem::create_dir(filesystem::parent_path(target));
  // A crash or power loss during the write leaves the old file or the new.
  filesystem::write_file_atomic(target, text_, true);
}

void StorePolicy::saveFile(bool include_unset) { save(filePath(), include_unset); }

void StorePolicy::load() { StoreManager::loadSnapShot(filePath()); }

void StorePolicy::removeFile() {
  const std::string target = device::confined(filePath());
  if (!target.empty()) filesystem::remove(target);
}

void StorePolicy::tick() {
  if (!periodic_save_enabled.isTrue() && !dirty_->load()) return;
  // Cleared before the values are read: a change during the save marks the
  // policy again for the next tick.
  dirty_->store(false);
  saveFile(false);
}

void StorePolicy::addStoreIO(IOBase& io) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ios_.push_back(&io);
  }
  if (change_event_save_enabled.isTrue())
    if (FieldBase* value = io.valueField())
      subscriptions_.push_back(
          value->get(EVENT_VALUE_CHANGED).connect([dirty = dirty_] { dirty->store(true); }));
  dirty_->store(true);
}

void StorePolicy::removeStoreIO(IOBase* io) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ios_.erase(std::remove(ios_.begin(), ios_.end(), io), ios_.end());
  }
  dirty_->store(true);
}

void StorePolicy::markDirty() { dirty_->store(true); }

std::vector<IOBase*> StorePolicy::storeIOs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ios_;
}

HTML& StorePolicy::renderContentHTML(HTML& element) const {
  if (!detail.get().empty()) element.addChild("p").addClass("bp5-text-small bp5-text-muted").setText(detail.get());
  periodic_save_enabled.renderPreviewHTML(element).addClass("bp5-inline");
  change_event_save_enabled.renderPreviewHTML(element).addClass("bp5-inline");
  return element;
}

HTML& StorePolicy::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  HTML& link = summary.addChild("a");
  link.setAttribute("href", filePath());
  link.setAttribute("target", "_blank");
  link.setText(std::string(getName()) + ".json");
  return summary;
}

markdown::Document& StorePolicy::describeClass(markdown::Document& doc) const {
  Node::describeClass(doc);
  return doc.append(
      "This type of node is a policy that controls the storage policy to a group of IOs. This will dictate how the "
      "IO data is stored and retrieved. ");
}

markdown::Document& StorePolicy::describeType(markdown::Document& doc) const {
  Node::describeType(doc);
  return doc.append(
      "This class of node controls how and when certain IOs are stored. The policy will either periodically save or "
      "save based off a change event. This is useful for IOs that are critical to the system and need to be saved. ");
}
