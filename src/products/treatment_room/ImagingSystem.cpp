/*
 * Simulates an imaging run: once state is set to "running", each process event raises progress
 * towards 100, and past 99.9 the run ends with three entries added to the patient images.
 */
#include "products/treatment_room/ImagingSystem.h"

#include <string>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "products/treatment_room/PatientImages.h"

NodeFactory::Registration<ImagingSystem> imaging_system_registration("imaging_system");

ImagingSystem::ImagingSystem(const VTree& tree)
    : Component(tree),
      simulation(member::tree(this, "simulation").set("rate/value", "100")),
      state(member::tree(this, "state").set("value", "ready").set("readonly", "true")),
      progress(member::tree(this, "progress").set("value", "0").set("icon", "hourglass_empty").set("readonly", "true")) {
  simulation.get(Service::EVENT_PROCESS).connect([this] { simulate(); });
}

ImagingSystem::~ImagingSystem() {
  simulation.Context::stop();
  simulation.join();
}

void ImagingSystem::simulate() {
  if (!state.value.read([](const std::string& text) { return text == "running"; })) return;
  progress.smooth(100.0, kAlpha);
  if (!(progress.value.get() > 99.9)) return;
  Vertex* room = getParent();
  // Without a parent, or without images at that path, the run still finishes and only the entries
  // are left out.
  if (auto* images = dynamic_cast<PatientImages*>(room ? room->findPath(kImagesPath) : nullptr)) {
    for (const char* entry : {"more", "images", "added"}) images->images.pushBack(entry);
  }
  // Set after the entries are added, so whoever reacts to "done" finds them in the list.
  // ImagingStep also ends on this change.
  state.value.set("done");
  progress.value.set(100.0);
}
