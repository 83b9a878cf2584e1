#pragma once
// The remote sensor module of the helium chamber controller: three analog
// board inputs (a pressure transducer, an exhaust-gas temperature sensor and
// the transducer's reference voltage, all in volts) made into the chamber's
// pressure and temperature, with smoothed averages of both, a stored
// pressure offset, and the oxygen sensor on the serial line as a child.
//
//   temperature  = temperature input x 100                        (°C)
//   pressure_raw = (pressure input + 4.5 - reference) x 0.5 - 1    (psi),
//                  computed only while the reference is above 4.2 V
//   pressure     = pressure_raw - pressure_offset
//
// Each is written at every change of its source, also when equal. A change of
// the reference alone recomputes nothing; the offset takes effect at the
// next change of pressure_raw.
//
// The component's state is "not_ready" from initialisation and "ready" only
// while its three interlocks (reference range, pressure, oxygen sensor state)
// are OK, so that the controller's state interlocks trip on a remote sensor
// that is not in order.
//
// Not registered with the node factory: the chamber controller builds it on
// its board's ADC inputs, which must outlive it.
//
// Threads: the listeners run on the thread that changes their source (the
// ADC poll service; the oxygen sensor's poll thread for its state); the state
// follows the interlocks on the thread that changes them.

#include "core/AnalogIO.h"
#include "core/Component.h"
#include "core/EMAAnalogIO.h"
#include "core/RangeInterlockIO.h"
#include "core/StateInterlockIO.h"
#include "core/ZeroIO.h"
#include "products/Luminox.h"

class JA52RemoteSensor : public Component {
 public:
  // The reference voltage above which the pressure is computed.
  static constexpr double kReferenceMinimum = 4.2;

  JA52RemoteSensor(const VTree& tree, AnalogIO& pressure_input, AnalogIO& temperature_input,
                   AnalogIO& reference_input);
  ~JA52RemoteSensor() override;

  void updateTemperature();
  void updatePressureRaw();
  void updatePressure();

  AnalogIO& pressure_input;
  AnalogIO& temperature_input;
  AnalogIO& reference_input;

 private:
  void updateState();

 public:
  AnalogIO temperature;
  EMAAnalogIO average_temperature;
  AnalogIO pressure_raw;
  AnalogIO pressure;
  EMAAnalogIO average_pressure;
  ZeroIO pressure_offset;
  Luminox luminox;
  RangeInterlockIO reference_range_interlock;
  RangeInterlockIO pressure_interlock;
  StateInterlockIO luminox_state_interlock;
};
