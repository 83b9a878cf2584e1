/*
 * Turns records found in a shared memory block into charge, integrating time and current. Each
 * process() call takes the temperature and voltage readings, converts one bucket record and one
 * run record to charge through the active calibration polynomial, adds them to their sums and
 * clears the records. The bucket sums feed computeCurrent() and restart with each current, while
 * the run sums grow until reset(). The parent must be a SW63Channel, which supplies the settings
 * and says whether the preview calibration is in use.
 */
#include "products/SW63IVC.h"

#include <cmath>

#include "core/member.h"
#include "products/SW63Channel.h"
#include "pru/SharedWord.h"
#include "std/logging.h"

namespace {

// Node 1 is polynomial[0], the charge per second, and node 2 is polynomial[1], the charge per
// volt.
VTree sw63_polynomial(Vertex* owner, const char* name, const char* c2) {
  return member::tree(owner, name).set("1/value", "0").set("2/value", c2);
}

VTree sw63_readonly(Vertex* owner, const char* name, const char* units, const char* format) {
  return member::tree(owner, name).set("units", units).set("format", format).set("readonly", "true");
}

}  // namespace

SW63IVC::Calibration::Calibration(const VTree& tree)
    : Node(tree),
      v2q_low(sw63_polynomial(this, "v2q_low", "1e-11")),
      v2q_high(sw63_polynomial(this, "v2q_high", "1e-10")) {}

SW63IVC::Calibration::~Calibration() = default;

SW63IVC::SW63IVC(const VTree& tree, DigitalIO& capacitor_line)
    : Component(tree),
      capacitor_line(capacitor_line),
      temperature(sw63_readonly(this, "temperature", "°C", ".1f")),
      temperature_zero(sw63_readonly(this, "temperature_zero", "°C", ".1f").set("value", "38.0")),
      temperature_drift(sw63_readonly(this, "temperature_drift", "°C", ".1f")),
      voltage(sw63_readonly(this, "voltage", "V", "0.4s").set("value", "0")),
      bucket_charge(sw63_readonly(this, "bucket_charge", "C", "0.4s").set("value", "0")),
      bucket_time(sw63_readonly(this, "bucket_time", "s", "0.1").set("value", "0")),
      charge(sw63_readonly(this, "charge", "C", "0.4s").set("value", "0")),
      integrating_time(sw63_readonly(this, "integrating_time", "s", "0.1").set("value", "0")),
      raw_current(sw63_readonly(this, "raw_current", "A", "0.6s").set("value", "0")),
      current(sw63_readonly(this, "current", "A", "0.6s").set("value", "0")),
      zero(sw63_readonly(this, "zero", "A", ".4s").set("value", "0")),
      calibration_live(member::tree(this, "calibration_live")),
      calibration_preview(member::tree(this, "calibration_preview")),
      calibration_factory(member::tree(this, "calibration_factory")) {}

SW63IVC::~SW63IVC() = default;

// While the channel calibrates, the preview set serves both for reading and for adjusting, so the
// live set keeps its coefficients.
SW63IVC::Calibration& SW63IVC::activeCalibration() {
  const auto* channel = dynamic_cast<const SW63Channel*>(getParent());
  return channel && channel->calibrate.isTrue() ? calibration_preview : calibration_live;
}

PolyIO<2u>& SW63IVC::activePolynomial() {
  Calibration& calibration = activeCalibration();
  return capacitor_line.value.get() ? calibration.v2q_low : calibration.v2q_high;
}

// With c1 0 and c2 1e-11, 2 V give 2e-11 C whatever the time; c1 adds a charge that grows with
// time.
double SW63IVC::voltageToCharge(double volts, double time) {
  const PolyIO<2u>& polynomial = activePolynomial();
  return polynomial[1].value.get() * volts + polynomial[0].value.get() * time;
}

void SW63IVC::reset() {
  resetBucket();
  charge.reset();
  integrating_time.reset();
}

void SW63IVC::resetBucket() {
  bucket_charge.reset();
  bucket_time.reset();
}

// Returns false and leaves dq and t alone when the record holds no ticks or averaging is not above
// zero, NaN included.
bool SW63IVC::readRecord(std::uint8_t* record, double averaging, double injection_pc, double& dq, double& t) {
  const std::int32_t change = pru::shared_word<std::int32_t>(record, 0).load(std::memory_order_relaxed);
  const std::uint32_t ticks = pru::shared_word<std::uint32_t>(record, 4).load(std::memory_order_relaxed);
  const std::uint32_t injections = pru::shared_word<std::uint32_t>(record, 8).load(std::memory_order_relaxed);
  if (ticks == 0 || !(averaging > 0.0)) return false;
  t = ticks * kTickSeconds;
  // A change of -32767 with an averaging of 4 gives +2.5 V.
  const double volts = -(change * 10.0 / 32767.0) / averaging;
  dq = voltageToCharge(volts, t) - injections * 1e-12 * injection_pc;
  return true;
}

void SW63IVC::computeCurrent() {
  auto* channel = dynamic_cast<SW63Channel*>(getParent());
  // The negated comparisons make NaN return as well; the second test keeps a bucket_min of 0 from
  // letting a division by zero through.
  if (!(bucket_time.value.get() >= channel->bucket_min.value.get()) || !(bucket_time.value.get() > 0.0)) return;
  const double raw = bucket_charge.value.get() / bucket_time.value.get();
  raw_current.value.setAlways(raw);
  resetBucket();
  current.value.setAlways(raw - zero.value.get());
  if (!channel->calibrate.isTrue()) return;
  PolyIO<2u>& polynomial = activePolynomial();
  // A raw current of 2e-12 lowers c1 by 2e-12, so the same input next gives a raw current of about
  // 0.
  if (channel->calibrate_leak.isTrue()) polynomial[0].value.set(polynomial[0].value.get() - raw);
  if (channel->calibrate_gain.isTrue()) {
    const double c2 = polynomial[1].value.get();
    if (c2 == 0.0 || !std::isfinite(c2) || raw == 0.0 || !std::isfinite(raw)) {
      // Logged once per run of refusals: a gain step that succeeds clears the flag.
      if (!gain_refused_) LOG("Error: ", getPath(), " skips the gain calibration: c2 ", c2, " and raw current ", raw);
      gain_refused_ = true;
      return;
    }
    gain_refused_ = false;
    // With c2 1e-11, raw 0.8e-9 and 1 nA expected, raw / c2 is 80 V/s and the new c2 is 1e-9 / 80
    // = 1.25e-11.
    polynomial[1].value.set((channel->expected_current.value.get() * 1e-9) / (raw / c2));
  }
}

void SW63IVC::process() {
  auto* channel = dynamic_cast<SW63Channel*>(getParent());
  std::uint8_t* ram = block.load(std::memory_order_acquire);
  if (!channel || !ram) return;

  // A reading of 2884 gives about 88.0 - 50 = 38.0 °C.
  const double t_now =
      pru::shared_word<std::int16_t>(ram, kTemperatureReading).load(std::memory_order_relaxed) * 0.030518509475997192 -
      50.0;
  if (temperature.isUnset()) temperature.value.set(t_now);
  temperature.smooth(t_now, 0.1);
  temperature_drift.value.set(temperature.value.get() - temperature_zero.value.get());
  voltage.value.setAlways(pru::shared_word<std::int16_t>(ram, kVoltageReading).load(std::memory_order_relaxed) * 10.0 /
                          32767.0);

  // Takes the record the selector does not name: 0 gives index 1, any other value index 0. The
  // acquire load keeps the record reads below from moving ahead of it.
  const std::uint32_t index =
      pru::shared_word<std::uint16_t>(ram, kSelector).load(std::memory_order_acquire) == 0 ? 1 : 0;
  const double averaging = channel->averaging.value.get();
  const double injection_pc = channel->charge_injection.value.get();
  std::uint8_t* bucket = ram + kBucketRecords + kRecordSize * index;
  std::uint8_t* run = ram + kRunRecords + kRecordSize * index;
  double dq = 0.0, t = 0.0;
  if (readRecord(bucket, averaging, injection_pc, dq, t)) {
    bucket_charge.add(dq);
    bucket_time.add(t);
  }
  if (readRecord(run, averaging, injection_pc, dq, t)) {
    charge.add(dq);
    integrating_time.add(t);
  }
  computeCurrent();
  // Zeroed records read as empty, since their ticks are 0, so nothing is added twice.
  for (std::uint8_t* record : {bucket, run})
    for (std::uint32_t word = 0; word < kRecordSize; word += 4)
      pru::shared_word<std::uint32_t>(record, word).store(0, std::memory_order_relaxed);
}
