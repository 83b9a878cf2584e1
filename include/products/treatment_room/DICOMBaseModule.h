#pragma once
// The base of the treatment plan's modules: components that each hold the
// read-only IOs of one group of DICOM plan attributes and refresh them from
// every plan the treatment plan reads successfully.

#include "core/Component.h"

namespace dicom {
class RTPlanGeneric;
}

class DICOMBaseModule : public Component {
 public:
  explicit DICOMBaseModule(const VTree& tree);
  ~DICOMBaseModule() override;

  // Refreshes the module's IOs from a plan that was just read. Every write is
  // unconditional: stamped, recorded and announced even when the value is
  // the one already held, so each read reaches every subscriber.
  virtual void readPlan(const dicom::RTPlanGeneric& plan) = 0;
};
