#pragma once
// The hard wiring of a treatment room between its simulated devices and the
// room control interface's GPIO inputs:
//
//   run signal   NZ8 "ft2"            -> "digital_expansion/d4" of the RZ6
//                                        and of both EY730
//   move signal  RZ6 "digital_expansion/d2" -> "digital_expansion/d2" of the
//                                        NZ8 and of both EY730
//   beam enable  "digital_expansion/d1" of the NZ8, RZ6, EY730 1 and EY730 2
//                -> the LKU's GPIO inputs gpio2/2, gpio0/28, gpio1/29, gpio1/17
//   fibre link   RZ6 "ft1" -> VZ5 "fr1", VZ5 "ft1" -> RZ6 "fr1"
//
// A wire carries its driving pin's level only while that pin's mode is
// "output"; otherwise, and while the wire is broken, the far end reads low
// (pulled down). A wire stuck high reads high whatever drives it. A device
// pin whose own mode is "output" is not written by its wire, nor is a pin of
// a refused device (gone from the room); a refused device drives nothing. Wires with an
// end that is missing (no such device, no such GPIO bank) are left out.
//
// The devices are told apart by their device paths: "/nz8", "/rz6", "/vz5",
// and the first and second "/ey730" in the list given.
//
// Threads: one thread of its own follows the pins every kPeriodMs; the
// switches may be set from any thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class GpioBank;
class Machine;
class RoomDevice;

class RoomWiring {
 public:
  static constexpr unsigned kPeriodMs = 10;

  // The machine (may be null: no GPIO ends) and the devices must outlive the wiring.
  RoomWiring(Machine* machine, const std::vector<RoomDevice*>& devices);
  ~RoomWiring();
  RoomWiring(const RoomWiring&) = delete;
  RoomWiring& operator=(const RoomWiring&) = delete;

  // The wires in place, by name: "run_rz6", "run_ey730_1", "run_ey730_2",
  // "move_nz8", "move_ey730_1", "move_ey730_2", "beam_enable_nz8",
  // "beam_enable_rz6", "beam_enable_ey730_1", "beam_enable_ey730_2",
  // "fibre_rz6_vz5", "fibre_vz5_rz6".
  std::vector<std::string> wires() const;
  // Fault switches; false for a name that names no wire in place.
  bool setBroken(const std::string& wire, bool broken);
  bool setStuckHigh(const std::string& wire, bool stuck);
  // Follows every wire once, now (the thread does it every period).
  void follow();

 private:
  struct Wire;
  void run();
  Wire* find(const std::string& name);

  std::mutex mutex_;
  std::vector<std::unique_ptr<Wire>> wires_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
