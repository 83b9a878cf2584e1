#pragma once
// The base of the process controllers that a device runs: the device lists
// its direct controller children on its "Process" tab. The session control,
// register block, control points and renderings of the controllers build on
// it; here it is the component that the device recognises.

#include "core/Component.h"

class ControllerBase : public Component {
 public:
  explicit ControllerBase(const VTree& tree);
  ~ControllerBase() override;
};
