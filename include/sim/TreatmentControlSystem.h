#pragma once
// The treatment control system (TCS) of the treatment monitor console's
// room, as the console meets it: another program on the network that talks
// to the console over Channel Access only, through the names of the
// console's process-variable map, on the packaged client library (libca).
// It connects to the program's Channel Access server on 127.0.0.1 (the port
// of EPICS_CAS_SERVER_PORT, else 5064).
//
// What it writes: ":CONTROL_SYSTEM_HEARTBEAT" every 100 ms (counting up),
// and with every heartbeat its authorization code, session id, ready permit
// and maximum threshold (":AUTHORIZATION_CODE", ":SESSION_ID_INT",
// ":TCS_READY_PERMIT_GRANTED", ":MAX_THRESHOLD"). Its delivery state
// (":TDCS_STATE": 0 idle, 1 ready, 2 beam on, 4 complete) starts idle and
// follows the console's ":FUNC_STATE": idle becomes ready when the console
// is ready (3), ready becomes beam on when the console requests irradiation
// (4), and beam on becomes complete when ":DELIVERED_DOSE" reaches the
// prescription. While it is in beam on the beam is on: the analog world's
// pulse source of the console's counter stand-in ("hl340_pulses") gives its
// rate, otherwise none.
//
// "sim/machine.json" may place it:
//
//   "treatment control system": {"prefix": "", "authorization_code": 1,
//       "session_id": 1001, "ready_permit": true, "max_threshold": 24000,
//       "prescription": 20000, "pulse_rate": 2000, "silent_heartbeat": false}
//
// "prefix" is the console's serial number, which its map's names begin with.
// Fault switches (settings and calls): a silent heartbeat, a maximum
// threshold of 0, an authorization code of 2 (service without clinical).
//
// Threads: one thread of its own, at a priority of its own, carries the
// library context (without preemptive callbacks, so the library calls back
// inside its event wait on that thread) and every call of the library; the
// switches are atomics.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace sim {

class AnalogWorld;
class Machine;

class TreatmentControlSystem {
 public:
  enum State { idle = 0, ready = 1, beam_on = 2, pause = 3, complete = 4 };

  struct Settings {
    std::string prefix;
    int authorization_code = 1;
    int session_id = 1001;
    bool ready_permit = true;
    double max_threshold = 24000.0;
    double prescription = 20000.0;
    // Pulses per second while the beam is on.
    double pulse_rate = 2000.0;
    bool silent_heartbeat = false;
    // 0: EPICS_CAS_SERVER_PORT, else 5064.
    unsigned short port = 0;
  };

  TreatmentControlSystem(AnalogWorld& world, Settings settings);
  // Stops the thread, which destroys its library context.
  ~TreatmentControlSystem();
  TreatmentControlSystem(const TreatmentControlSystem&) = delete;
  TreatmentControlSystem& operator=(const TreatmentControlSystem&) = delete;

  // The section "treatment control system" of a "sim/machine.json" text,
  // started; null when there is none or it cannot be taken (one "Error: "
  // line).
  static std::unique_ptr<TreatmentControlSystem> fromDocument(AnalogWorld& world, const std::string& document);

  void start();
  void stop();

  // --- fault switches ----------------------------------------------------------------
  void setSilentHeartbeat(bool silent) { silent_heartbeat_.store(silent); }
  void setMaxThreshold(double threshold) { max_threshold_.store(threshold); }
  void setAuthorizationCode(int code) { authorization_code_.store(code); }

  // --- what it knows -----------------------------------------------------------------
  State state() const { return state_.load(); }
  bool beamOn() const { return state_.load() == beam_on; }
  const Settings& settings() const { return settings_; }

 private:
  struct Link;

  void run();
  // One round on the thread: heartbeat and link values when due, then the
  // delivery state.
  void step(Link& link);
  void setState(Link& link, State state);
  void driveBeam(bool on);

  AnalogWorld& world_;
  const Settings settings_;
  std::atomic<bool> silent_heartbeat_;
  std::atomic<double> max_threshold_;
  std::atomic<int> authorization_code_;
  std::atomic<State> state_{idle};
  std::mutex mutex_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
