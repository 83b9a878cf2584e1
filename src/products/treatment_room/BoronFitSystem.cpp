/*
 * Registers BoronFitSystem under "boron_fit_system" and connects its simulate() to the process
 * event of a service whose rate value is preset to 100.
 */
#include "products/treatment_room/BoronFitSystem.h"

#include "core/NodeFactory.h"
#include "core/member.h"

NodeFactory::Registration<BoronFitSystem> boron_fit_system_registration("boron_fit_system");

BoronFitSystem::BoronFitSystem(const VTree& tree)
    : Component(tree), simulation(member::tree(this, "simulation").set("rate/value", "100")) {
  simulation.get(Service::EVENT_PROCESS).connect([this] { simulate(); });
}

BoronFitSystem::~BoronFitSystem() = default;

void BoronFitSystem::simulate() {}
