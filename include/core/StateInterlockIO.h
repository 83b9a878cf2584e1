#pragma once
// A fault when a text-valued state IO (a select, a state) is not in its safe
// state, or is in its unsafe state. Texts compare without regard to case; an
// empty text counts as not set; an unset observed IO gives 0. With both texts
// set every state but the safe one is a fault. The condition gives only 0 or
// 1.

#include <string>

#include "core/InterlockIO.h"
#include "core/StringIO.h"

class StateInterlockIO : public InterlockIO {
 public:
  // Observes `observed`.
  StateInterlockIO(const VTree& tree, IO<std::string>& observed);
  ~StateInterlockIO() override;

  Condition makeCondition() override;
  void setPermissions(const std::string& policy) override;
  std::string conditionText() const override;
  HTML& renderObservedIO(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

 protected:
  void started() override;

 private:
  IO<std::string>* const observed_;
  // Copies of the texts the condition compares with, made by makeCondition
  // under the condition lock.
  std::string safe_;
  std::string unsafe_;

 public:
  StringIO safe_state;
  StringIO unsafe_state;
};
