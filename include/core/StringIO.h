#pragma once
// The IO of one text value: names, serial numbers, file paths, messages.

#include <string>

#include "core/IO.h"

class StringIO : public IO<std::string> {
 public:
  explicit StringIO(const VTree& tree);
  ~StringIO() override;
};
