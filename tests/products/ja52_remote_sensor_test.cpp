// The chamber's remote sensor on three plain inputs: the conversions, the
// offset, its interlocks and the state it publishes.

#include "products/JA52RemoteSensor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "products/ChamberParts.h"
#include "support/WaitUntil.h"

namespace {

// The fixture behind these tests: ChamberParts supplies the three inputs, the root and the clock,
// and each test drives the sensor by setting input values, feeding oxygen lines and stepping time.
class RemoteSensorTest : public test::ChamberParts {
 protected:
  // The port is added before the sensor is made and root.init() comes last, so the oxygen sensor
  // has a port when its driver starts. The test without a port makes the sensor itself.
  JA52RemoteSensor& started() {
    addPort();
    JA52RemoteSensor& sensor = makeRemote();
    root.init();
    return sensor;
  }
};

TEST_F(RemoteSensorTest, ChildrenAndRelabelledInputs) {
  JA52RemoteSensor& sensor = started();
  EXPECT_EQ(sensor.label.get(), "Remote Sensor");
  EXPECT_EQ(sensor.icon.get(), "inheritance");
  EXPECT_EQ(pressure_in.label.get(), "Pressure");
  EXPECT_EQ(temperature_in.label.get(), "Temperature");
  EXPECT_EQ(reference_in.label.get(), "Reference");
  EXPECT_EQ(sensor.luminox.label.get(), "Luminox");
  EXPECT_EQ(sensor.luminox.icon.get(), "wind");
  EXPECT_EQ(sensor.pressure_offset.store.get(), "config");
  EXPECT_TRUE(sensor.pressure.hidden.get());
  EXPECT_EQ(sensor.average_pressure.alpha.value.get(), 0.05);
  EXPECT_EQ(sensor.interlocks().size(), 3u);
}

TEST_F(RemoteSensorTest, PressureAndTemperatureFromTheInputs) {
  JA52RemoteSensor& sensor = started();
  // The reference goes first, because only a change of the pressure input computes. Here (2.0 +
  // 4.5 - 5.0) * 0.5 - 1 = -0.25.
  reference_in.value.set(5.0);
  pressure_in.value.set(2.0);
  EXPECT_DOUBLE_EQ(sensor.pressure_raw.value.get(), -0.25);
  EXPECT_DOUBLE_EQ(sensor.pressure.value.get(), -0.25);
  // The average moves 5 % of the way at each change.
  EXPECT_DOUBLE_EQ(sensor.average_pressure.value.get(), -0.0125);

  struct Row {
    double reference, pressure, raw;
  };
  // The order matters: the third and fourth rows expect the -0.5 left by the second. Computed,
  // they would give 0.65 and 0.25. The last row, just above 4.2 V, computes again and gives 0.395.
  const Row rows[] = {
      {5.5, 3.0, 0.0},
      {4.5, 1.0, -0.5},
      {4.2, 3.0, -0.5},  // at 4.2 V nothing is computed
      {4.0, 2.0, -0.5},
      {4.21, 2.5, (2.5 + 4.5 - 4.21) * 0.5 - 1},
  };
  for (const Row& row : rows) {
    reference_in.value.set(row.reference);
    pressure_in.value.set(row.pressure);
    EXPECT_DOUBLE_EQ(sensor.pressure_raw.value.get(), row.raw) << row.reference << " " << row.pressure;
  }
  // The reference alone recomputes nothing.
  reference_in.value.set(5.0);
  // Still 0.395; a recomputation at 5.0 V would have given 0.
  EXPECT_DOUBLE_EQ(sensor.pressure_raw.value.get(), (2.5 + 4.5 - 4.21) * 0.5 - 1);

  temperature_in.value.set(0.25);
  EXPECT_DOUBLE_EQ(sensor.temperature.value.get(), 25);
  EXPECT_DOUBLE_EQ(sensor.average_temperature.value.get(), 1.25);
  // Every change of the input writes, also an equal result.
  int writes = 0;
  // Connected after the first conversion, so only the two changes below are counted.
  sensor.temperature.get(EVENT_VALUE_CHANGED).connect([&] { ++writes; });
  temperature_in.value.set(0.2500000001);
  temperature_in.value.set(0.25);
  EXPECT_EQ(writes, 2);
}

TEST_F(RemoteSensorTest, ANewOffsetTakesEffectAtTheNextRawPressure) {
  JA52RemoteSensor& sensor = started();
  reference_in.value.set(5.0);
  pressure_in.value.set(2.0);
  // The offset is subtracted when a raw pressure arrives, so the value stays -0.25 until the input
  // moves. Then -0.15 raw becomes -0.2.
  sensor.pressure_offset.value.set(0.05);
  EXPECT_DOUBLE_EQ(sensor.pressure.value.get(), -0.25);
  pressure_in.value.set(2.2);
  EXPECT_DOUBLE_EQ(sensor.pressure.value.get(), (2.2 + 4.5 - 5.0) * 0.5 - 1 - 0.05);
}

TEST_F(RemoteSensorTest, InterlocksFaultAfterHalfASecondOutOfRange) {
  JA52RemoteSensor& sensor = started();
  reference_in.value.set(5.0);
  pressure_in.value.set(2.5);  // pressure 0
  EXPECT_EQ(sensor.pressure_interlock.value.get(), 0);
  EXPECT_TRUE(sensor.pressure_interlock.notifications_enabled.isTrue());

  struct Row {
    const char* what;
    AnalogIO* input;
    double bad, good;
    InterlockIO* lock;
  };
  // With the reference at 5.0 V, 2.67 V gives 0.085 psi and 2.33 V gives -0.085 psi, each just
  // past its limit. The reference rows leave the pressure at 0.
  const Row rows[] = {
      {"pressure above 0.08 psi", &pressure_in, 2.67, 2.5, &sensor.pressure_interlock},
      {"pressure below -0.08 psi", &pressure_in, 2.33, 2.5, &sensor.pressure_interlock},
      {"reference above 5.5 V", &reference_in, 5.6, 5.0, &sensor.reference_range_interlock},
      {"reference below 4.5 V", &reference_in, 4.4, 5.0, &sensor.reference_range_interlock},
  };
  for (const Row& row : rows) {
    // The half second runs from this change, not from the first evaluate(): 0 (ok) at 0.4 s, 1
    // (fault) at 0.6 s. A good value clears the fault without a delay, which also leaves the
    // shared sensor ready for the next row.
    row.input->value.set(row.bad);
    step(0.4);
    sensor.evaluate();
    EXPECT_EQ(row.lock->value.get(), 0) << row.what;
    step(0.2);
    sensor.evaluate();
    EXPECT_EQ(row.lock->value.get(), 1) << row.what;
    row.input->value.set(row.good);
    sensor.evaluate();
    EXPECT_EQ(row.lock->value.get(), 0) << row.what;
  }
}

TEST_F(RemoteSensorTest, ReadyOnlyWhileItsThreeInterlocksAreOk) {
  JA52RemoteSensor& sensor = started();
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  reference_in.value.set(5.0);
  pressure_in.value.set(2.5);
  // The oxygen sensor has read nothing yet.
  EXPECT_EQ(sensor.luminox_state_interlock.value.get(), 1);
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  // One parsed line clears the interlock and updates the state at once, with no evaluate()
  // between.
  sensor.luminox.parseLine("% 0.3");
  EXPECT_EQ(sensor.luminox_state_interlock.value.get(), 0);
  EXPECT_EQ(sensor.state.value.get(), "ready");

  // 2.9 V is 0.2 psi, and 0.6 s outlasts the half second.
  pressure_in.value.set(2.9);
  step(0.6);
  sensor.evaluate();
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
  pressure_in.value.set(2.5);
  sensor.evaluate();
  EXPECT_EQ(sensor.state.value.get(), "ready");

  // No oxygen reading for 3 s: the oxygen sensor and so the remote sensor
  // are not ready.
  step(3.1);
  sensor.evaluate();
  EXPECT_EQ(sensor.luminox.state.value.get(), "not_ready");
  EXPECT_EQ(sensor.luminox_state_interlock.value.get(), 1);
  EXPECT_EQ(sensor.state.value.get(), "not_ready");
}

TEST_F(RemoteSensorTest, WithNoOxygenSensorAtAllItNeverBecomesReady) {
  // No port: the driver start fails and nothing is ever read.
  JA52RemoteSensor& sensor = makeRemote();
  root.init();
  reference_in.value.set(5.0);
  pressure_in.value.set(2.5);
  // Pressure and reference are in range, so the missing oxygen reading alone holds the state. Ten
  // seconds go well past both the half second and the 3 s limits.
  for (int i = 0; i < 10; ++i) {
    step(1.0);
    sensor.evaluate();
    EXPECT_EQ(sensor.luminox.state.value.get(), "not_ready");
    EXPECT_EQ(sensor.state.value.get(), "not_ready");
  }
}

}  // namespace
