#pragma once
// Text templates filled with current IO values: the table's direct IO
// children are its variables, each a named argument (the child's name) whose
// value is the text of the child's value. Templates use the fmt syntax; as
// every argument is text, a width, fill or alignment pads it, a precision
// truncates it, and a numeric presentation (".2f") is a format error. A
// template that is rejected gives the empty text and one "Error: " line.
//
// The argument list is rebuilt whenever one of the IO children present at
// the start changes, and each rebuild fires the table's own value-changed
// event, so that an owner can render its templates again.
//
// Threads: rebuilds run on the threads that change the children, formats on
// their callers' threads; one lock serialises them. The change event is
// fired outside it.

#include <mutex>
#include <string>

#include "core/Node.h"
#include "std/StringView.h"
#include "std/fmx.h"

class StringTemplateTable : public Node {
 public:
  explicit StringTemplateTable(const VTree& tree);
  ~StringTemplateTable() override;

  // Rebuilds the argument list from the IO children, then fires the table's
  // value-changed event.
  void updateVariables();
  // The filled template, or the empty text when it is rejected.
  std::string format(StringView text);

 protected:
  void started() override;

 private:
  // Caller holds the lock.
  void rebuild();

  std::mutex mutex_;
  bool dirty_ = true;
  fmx::Arguments arguments_;
};
