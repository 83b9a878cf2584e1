#pragma once
// The simulated reference source meter: a TCP server on 127.0.0.1 that speaks
// the TSP lines of the program's source meter client and nothing more. It
// serves one connection at a time; a second client waits in the backlog until
// the first has gone.
//
// On each connection it sends a greeting without a line feed (a telnet-style
// banner), then answers, line by line:
//  - "reset()": the reset state (by default source voltage at level 0,
//    measure current, both autoranges on, front terminals, output off);
//  - the settings the client writes ("smu.source.level = 0.5", ...);
//  - the configuration lists "MeasureConfig" and "SourceConfig": created,
//    stored, queried with one line of ", "-separated settings, deleted;
//  - "print(smu.measure.read())" with one reading in exponent form.
// A line it does not know is logged and otherwise ignored.
//
// Readings: with the output on, the sourced quantity moves towards the level
// with a first-order lag, is clamped by the active limit, and is measured
// either directly or through Ohm's law over the load resistance, with a noise
// far below the calibrations' tolerance; with the output off the reading is
// noise around 0. The output (current or voltage, 0 while off) is also a
// source of the analog world, so that board stand-ins can take it as an
// input.
//
// In "sim/machine.json":
//   "source meter": {"port": 5025, "source": "keithley", "quantity": "current",
//                    "load_ohm": 1e6, "time_constant_ms": 20, "reading_ms": 20,
//                    "reset": {"source": "current", "measure": "current",
//                              "level": 3e-6, "vlimit": 5, "output": true}}
// where "reset" (every key optional) replaces the instrument's defaults of
// its reset state.
//
// Threads: the server has its own thread; the state, the fault switches and
// the line log are guarded, so tests read and switch them from theirs.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

class AnalogWorld;

class SourceMeter {
 public:
  enum class Function { current, voltage };

  // The instrument's settings that the client can change.
  struct State {
    Function source_function = Function::voltage;
    double level = 0.0;
    double ilimit = 1.05e-4;  // A
    double vlimit = 21.0;     // V
    bool high_capacitance = false;
    bool source_autorange = true;
    bool measure_autorange = true;
    Function measure_function = Function::current;
    bool rear_terminals = false;
    bool output = false;
  };

  struct Options {
    int port = 0;  // 0: an ephemeral port
    double load_ohm = 1e6;
    double time_constant_s = 0.02;
    // Standard deviation of the reading noise, relative to the reading.
    double relative_noise = 1e-8;
    // The time one reading takes: the instrument integrates over one power
    // line cycle (its "nplc" of 1 at 50 Hz) before it answers. A client that
    // asks again on every answer is paced by it, as by the instrument; a
    // meter that answered at once would spin two threads and grow its line
    // log without bound.
    double reading_s = 0.02;
    // What "reset()" (and the start) makes of the settings: the instrument's
    // own defaults unless a demo's board wants its input to read at once.
    State reset_state;
  };

  SourceMeter();
  explicit SourceMeter(Options options);
  // Closes the connection and ends the thread.
  ~SourceMeter();
  SourceMeter(const SourceMeter&) = delete;
  SourceMeter& operator=(const SourceMeter&) = delete;

  // The meter of a machine document's "source meter" section, its output put
  // into the world; null when there is no such section or the server cannot
  // listen (logged).
  static std::unique_ptr<SourceMeter> fromDocument(const std::string& document, AnalogWorld& world);

  // Whether the server listens; the port it listens on (0 when it does not).
  bool listening() const { return port_ != 0; }
  int port() const { return port_; }

  State state() const;
  void setState(const State& state);
  void reset();
  // The output's present current (A) and voltage (V); 0 while the output is off.
  double outputCurrent() const;
  double outputVoltage() const;
  // The analog world's source `name` follows the output current or voltage.
  void attach(AnalogWorld& world, const std::string& name, Function quantity);

  // Every line received, in order, without its line feed.
  std::vector<std::string> lines() const;
  // For each connection accepted so far, how many lines had come before it:
  // what a client sent on one connection, and not after it, can be told.
  std::vector<std::size_t> connectionStarts() const;
  void clearLines();
  // Whether a client is connected now; connections accepted so far.
  bool connected() const { return connected_.load(); }
  std::uint32_t connections() const { return connections_.load(); }

  // --- fault switches -------------------------------------------------------------
  // Reads and logs lines but writes nothing, not even the greeting.
  void setSilent(bool on);
  void setNoGreeting(bool on);
  // Every answer goes out as two chunks, split after `at_byte` bytes, with
  // the delay between them; an at_byte of 0 switches the splitting off.
  void splitAnswers(std::size_t at_byte, std::chrono::milliseconds delay);
  // The next `count` reading requests are answered with an error line.
  void failReadings(int count);
  // Every reading is this value, whatever the level (never settling).
  void stickReadings(double value);
  void unstickReadings();
  // Closes the present connection; the server then waits for the next one.
  void closeConnection();

 private:
  struct Shared;
  struct Output;
  void serve();
  void session(int fd);
  // The answer to one line ("" for none).
  std::string answer(const std::string& line);
  std::string reading();
  bool writeAll(int fd, const std::string& text);

  Options options_;
  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> close_now_{false};
  std::atomic<bool> connected_{false};
  std::atomic<std::uint32_t> connections_{0};
  std::thread thread_;
};

}  // namespace sim
