#pragma once
// The root's child "net": the device's network identity. Its hostname names
// the device (the root's label).

#include "core/Node.h"
#include "core/StringIO.h"

class NetworkManager : public Node {
 public:
  explicit NetworkManager(const VTree& tree);
  ~NetworkManager() override;

  StringIO hostname;
};
