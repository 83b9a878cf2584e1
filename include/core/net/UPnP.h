#pragma once
// The root's child "upnp": discovery of the device on the local network.

#include "core/Node.h"

class UPnP : public Node {
 public:
  explicit UPnP(const VTree& tree);
  ~UPnP() override;
};
