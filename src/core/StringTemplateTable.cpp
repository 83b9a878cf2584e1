#include "core/StringTemplateTable.h"

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/NodeFactory.h"

namespace {

NodeFactory::Registration<StringTemplateTable> StringTemplateTable_registration("string_template_table");

}  // namespace

StringTemplateTable::StringTemplateTable(const VTree& tree) : Node(tree) {}

StringTemplateTable::~StringTemplateTable() = default;

void StringTemplateTable::started() {
  Node::started();
  for (IOBase* io : childrenByIndex<IOBase>()) io->get(EVENT_VALUE_CHANGED).connect([this] { updateVariables(); });
  updateVariables();
}

void StringTemplateTable::rebuild() {
  arguments_.clear();
  std::string text;
  for (const IOBase* io : childrenByIndex<IOBase>()) {
    const FieldBase* field = io->valueField();
    if (!field) continue;
    text.clear();
    field->appendText(text);
    arguments_.add(io->name.get(), text);
  }
  dirty_ = false;
}

void StringTemplateTable::updateVariables() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rebuild();
  }
  emit(EVENT_VALUE_CHANGED);
}

std::string StringTemplateTable::format(StringView text) {
  std::string out;
  bool rebuilt = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dirty_) {
      rebuild();
      rebuilt = true;
    }
    fmx::format(out, text, arguments_);
  }
  if (rebuilt) emit(EVENT_VALUE_CHANGED);
  return out;
}
