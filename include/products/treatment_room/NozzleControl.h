#pragma once
// The simulated beam nozzle of a treatment room ("nozzle" below the room).
// runMap hands it a beamlet map; from then on every cycle of the
// "simulation" service delivers one beamlet: beam_position takes the
// beamlet's [x, y, energy] (x and y in metres) and current_beamlet moves to
// the next one, until the last beamlet turns running_map off. Writing
// running_map false pauses the delivery at the current beamlet, true resumes
// it there (nothing happens while no map is held).
//
// A map whose position_x, position_y or energy column does not hold the
// current beamlet (an empty map, a short column) ends the delivery there:
// running_map turns off and nothing past a column's end is read.
//
// The nozzle does not own the map: the map's owner outlives its delivery.
// delivered_dose is shown but nothing writes it.
//
// Threads: simulate and deliverBeamlet run on the service's thread, runMap
// on the thread that presses the irradiation step's start button. Both hold
// the nozzle's lock while they read or write beamletMap and the delivery's
// IOs, so a new map never meets a cycle half-way through the old one. The
// lock is re-entrant: an observer of these IOs may call runMap on the
// service's thread.

#include <mutex>

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Service.h"
#include "core/VectorIO.h"

class ProtonBeamletMap;

class NozzleControl : public Component {
 public:
  explicit NozzleControl(const VTree& tree);
  // Stops the service first: its cycle uses the members built after it.
  ~NozzleControl() override;

  // Starts delivering the map from beamlet 0; a delivery under way is
  // dropped.
  void runMap(ProtonBeamletMap* map);
  // Ends a delivery of that map and lets go of it: its owner is about to
  // destroy it. Nothing when the nozzle holds another map.
  void releaseMap(const ProtonBeamletMap* map);
  // One cycle: one beamlet while running_map is true and a map is held.
  void simulate();
  // The beamlet at current_beamlet, then the step to the next one or the
  // end of the delivery.
  void deliverBeamlet();

  Service simulation;
  DigitalIO running_map;
  IO<unsigned int> current_beamlet;
  AnalogIO delivered_dose;
  VectorIO<double> beam_position;

  // The map being (or last) delivered; read and written under the nozzle's
  // lock only.
  ProtonBeamletMap* beamletMap = nullptr;

 private:
  std::recursive_mutex mapMutex_;
};
