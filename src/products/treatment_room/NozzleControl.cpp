/*
 * Plays a beamlet map back, one beamlet for each process event. runMap() installs a map and starts
 * at beamlet 0, simulate() delivers while running_map is true, and releaseMap() lets the map go.
 * The mutex guards the map pointer between the service's calls and those of other threads.
 */
#include "products/treatment_room/NozzleControl.h"

#include <cstddef>
#include <optional>
#include <vector>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "products/treatment_room/ProtonBeamletMap.h"

NodeFactory::Registration<NozzleControl> nozzle_control_registration("nozzle_control");

namespace {

constexpr double kMetresPerMillimetre = 0.001;

// Element n of a map column, none past its end.
std::optional<double> element(const AnalogVectorIO& column, std::size_t n) {
  // The lambda needs its return type spelled out, because its two returns have different types.
  return column.value.read([n](const std::vector<double>& list) -> std::optional<double> {
    if (n >= list.size()) return std::nullopt;
    return list[n];
  });
}

}  // namespace

NozzleControl::NozzleControl(const VTree& tree)
    : Component(tree),
      simulation(member::tree(this, "simulation").set("rate/value", "100")),
      running_map(member::tree(this, "running_map").set("value", "false")),
      current_beamlet(member::tree(this, "current_beamlet").set("value", "0").set("readonly", "true")),
      delivered_dose(member::tree(this, "delivered_dose")
                         .set("value", "0")
                         .set("units", "Gp")
                         .set("icon", "timelapse")
                         .set("readonly", "true")),
      beam_position(member::tree(this, "beam_position").set("value", "0,0,0").set("readonly", "true")) {
  simulation.get(Service::EVENT_PROCESS).connect([this] { simulate(); });
}

NozzleControl::~NozzleControl() {
  simulation.Context::stop();
  simulation.join();
}

// The map is borrowed, not owned: its pointer is kept until the next runMap() or a matching
// releaseMap(), so the map must live that long. Pointer and index change under one lock, so no
// delivery pairs the new map with the old index.
void NozzleControl::runMap(ProtonBeamletMap* map) {
  std::lock_guard lock(mapMutex_);
  running_map.value.set(false);
  beamletMap = map;
  current_beamlet.value.set(0u);
  running_map.value.set(true);
}

void NozzleControl::releaseMap(const ProtonBeamletMap* map) {
  std::lock_guard lock(mapMutex_);
  // A map that another has already replaced must not stop the delivery of its successor.
  if (beamletMap != map) return;
  running_map.value.set(false);
  beamletMap = nullptr;
}

void NozzleControl::simulate() {
  // deliverBeamlet() locks the same mutex again on this thread, so it has to be a recursive one.
  std::lock_guard lock(mapMutex_);
  if (running_map.isTrue() && beamletMap) deliverBeamlet();
}

void NozzleControl::deliverBeamlet() {
  std::lock_guard lock(mapMutex_);
  const ProtonBeamletMap* map = beamletMap;
  if (!map) return;
  const unsigned int n = current_beamlet.value.get();
  const std::optional<double> x = element(map->position_x, n);
  const std::optional<double> y = element(map->position_y, n);
  const std::optional<double> e = element(map->energy, n);
  // A beamlet that a column does not hold ends the delivery: the map is
  // empty or shorter than it claims.
  if (!x || !y || !e) {
    running_map.value.set(false);
    return;
  }
  // Positions go from millimetres to metres, -70 becoming -0.07; the third entry is the energy,
  // unscaled.
  beam_position.value.set(std::vector<double>{*x * kMetresPerMillimetre, *y * kMetresPerMillimetre, *e});
  // In a map of 3150 beamlets the index stops at 3149, and delivery ends there.
  if (n + 1 < map->size())
    current_beamlet.value.set(n + 1);
  else
    running_map.value.set(false);
}
