/*
 * A treatment step that sets the imaging device to "running" and mirrors its progress until the
 * device reports "done".
 */
#include "products/treatment_room/ImagingStep.h"

#include "products/treatment_room/ImagingSystem.h"

ImagingStep::ImagingStep(const VTree& tree)
    : TreatmentStep(VTree().set("label", "Imaging").set("icon", "camera_alt").merge(tree)) {}

ImagingStep::~ImagingStep() { detach(); }

void ImagingStep::startStep() {
  std::lock_guard lock(trackingLock());
  ImagingSystem* device = findDevice<ImagingSystem>("imaging");
  if (!device) return;
  // Taken before the device is started, as the zero point of this run. From s0 = 0, a progress of
  // 25 gives 1 + 75 / -100 = 0.25.
  const double s0 = device->progress.value.get();
  device->state.value.set("running");
  TreatmentStep::startStep();
  track({&device->progress.get(EVENT_VALUE_CHANGED), &device->state.get(EVENT_VALUE_CHANGED)}, [this, device, s0] {
    if (device->state.value.read([](const std::string& value) { return value == "done"; })) {
      setState("done");
      setPercent(100);
      return;
    }
    // The share of the way from s0 to 100 covered so far.
    const double p = device->progress.value.get();
    setPercent(progressOf(1.0 + (100.0 - p) / (s0 - 100.0)));
  });
}
