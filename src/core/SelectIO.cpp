#include "core/SelectIO.h"

#include <algorithm>

namespace {

VTree select_defaults(const VTree& tree) {
  return VTree().set("readonly", "false").set("icon", "multi-select").merge(tree);
}

}  // namespace

SelectIO::SelectIO(const VTree& tree) : StateIO<std::string>(select_defaults(tree)) {}

SelectIO::~SelectIO() = default;

void SelectIO::init2() {
  StateIO<std::string>::init2();
  std::vector<IOBase*> found;
  // The state's own timer is a member, not a choice.
  forEachChild<IOBase>([&](IOBase* option) {
    if (option != &state_time) found.push_back(option);
  });
  std::sort(found.begin(), found.end(), [](const IOBase* a, const IOBase* b) { return a->getIndex() < b->getIndex(); });
  options_.insert(options_.end(), found.begin(), found.end());
}

std::string SelectIO::getSelectedLabel() const {
  if (value.isUnset()) return std::string();
  const std::string selected = value.get();
  for (const IOBase* option : options_)
    if (selected == option->getName()) return option->getLabel();
  return std::string();
}
