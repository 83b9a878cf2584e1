#pragma once
// The choice element: a state IO whose text value is the name of one of its
// options, the IOs built or configured under it (gathered, in construction
// order, at the third start pass). Unlike a plain state it is writable.

#include <string>
#include <vector>

#include "core/StateIO.h"

class SelectIO : public StateIO<std::string> {
 public:
  explicit SelectIO(const VTree& tree);
  ~SelectIO() override;

  void init2() override;

  // The label of the option that the value names; empty when none does.
  std::string getSelectedLabel() const;
  const std::vector<IOBase*>& options() const { return options_; }

 private:
  std::vector<IOBase*> options_;
};
