/*
 * Keeps named signal sources and the wires that connect input names to output names. A reader asks
 * for an input; the wire, if there is one, leads to an output's source, which is sampled at a
 * given time or at the clock's present time. Devices publish levels through drive(), and
 * configure() fills both maps from a JSON document. One mutex guards the maps and the clock, but
 * sources are sampled and the clock is called outside it.
 */
#include "sim/AnalogWorld.h"

#include <stdexcept>
#include <nlohmann/json.hpp>

#include "sim/SignalSources.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace sim {

namespace {

// Kinds and their keys (every key has a default):
//   "constant" "value"; "sine" "offset", "amplitude", "frequency" (Hz),
//   "phase" (degrees); "ramp" "start", "slope" (per s), "period" (s);
//   "noise" "mean", "sigma", "seed"; "steps" "points" [[s, value], ..],
//   "repeat" (s); "csv" "file", "repeat" (s); "pulses" "rate" (Hz), "beam"
//   (on: true).
// A CSV file lies in the device root's "sim" folder: a plain name is looked
// up there, and a device path must stay below it.
std::shared_ptr<const SignalSource> world_source(const nlohmann::json& entry) {
  // Errors are thrown from here, and configure() catches them entry by entry, so one bad source
  // does not stop the others.
  if (!entry.is_object()) throw std::invalid_argument("not an object");
  const std::string kind = entry.at("kind").get<std::string>();
  if (kind == "constant") return std::make_shared<ConstantSource>(entry.value("value", 0.0));
  if (kind == "sine")
    return std::make_shared<SineSource>(entry.value("offset", 0.0), entry.value("amplitude", 1.0),
                                        entry.value("frequency", 1.0), entry.value("phase", 0.0));
  if (kind == "ramp")
    return std::make_shared<RampSource>(entry.value("start", 0.0), entry.value("slope", 1.0),
                                        entry.value("period", 0.0));
  if (kind == "noise")
    return std::make_shared<NoiseSource>(entry.value("mean", 0.0), entry.value("sigma", 1.0),
                                         entry.value("seed", std::uint64_t{1}));
  if (kind == "pulses") return std::make_shared<PulseSource>(entry.value("rate", 0.0), entry.value("beam", true));
  if (kind == "steps") {
    TableSource::Points points;
    for (const auto& point : entry.at("points")) {
      if (!point.is_array() || point.size() != 2) throw std::invalid_argument("a step is not [time, value]");
      points.emplace_back(point[0].get<double>(), point[1].get<double>());
    }
    return std::make_shared<TableSource>(std::move(points), TableSource::Shape::steps, entry.value("repeat", 0.0));
  }
  if (kind == "csv") {
    std::string file = entry.at("file").get<std::string>();
    // "beam.csv" becomes "/sim/beam.csv", while a name that starts with a slash stays as it is.
    // Both then pass the same check, so a plain name cannot leave the folder either.
    if (file.empty() || file.front() != '/') file = "/sim/" + file;
    const std::string host = device::confined(file, "/sim");
    if (host.empty()) throw std::invalid_argument("file " + file + " is outside the sim folder");
    std::string text;
    if (!filesystem::read_file(host, text)) throw std::invalid_argument("file " + file + " cannot be read");
    TableSource::Points points;
    std::string bad;
    if (!TableSource::parseCsv(text, points, bad)) throw std::invalid_argument("line \"" + bad + "\" of " + file);
    return std::make_shared<TableSource>(std::move(points), TableSource::Shape::linear, entry.value("repeat", 0.0));
  }
  throw std::invalid_argument("unknown kind " + kind);
}

}  // namespace

void AnalogWorld::setSource(const std::string& name, std::shared_ptr<const SignalSource> source) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (source) {
    // A reader that already fetched the old source keeps it alive through its own shared_ptr and
    // finishes sampling it.
    sources_[name] = std::move(source);
  } else {
    sources_.erase(name);
  }
}

std::shared_ptr<const SignalSource> AnalogWorld::source(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sources_.find(name);
  return it == sources_.end() ? nullptr : it->second;
}

void AnalogWorld::drive(const std::string& output, double value) {
  // Replaces whatever source had this name, a configured one included.
  setSource(output, std::make_shared<ConstantSource>(value));
}

void AnalogWorld::wire(const std::string& input, const std::string& output) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (output.empty()) {
    wires_.erase(input);
  } else {
    // An input has at most one wire, so a new one replaces the old; one output may feed several
    // inputs. The output needs no source yet, as it is looked up at each read.
    wires_[input] = output;
  }
}

std::string AnalogWorld::wiredFrom(std::string_view input) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = wires_.find(input);
  return it == wires_.end() ? std::string() : it->second;
}

std::shared_ptr<const SignalSource> AnalogWorld::inputSource(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto wire = wires_.find(name);
  // A wire takes precedence over a source under the input's own name, even when the wired output
  // has no source; the result is then null. Only one wire is followed: if a is wired to b and b to
  // c, reading a looks for a source named b. Both lookups share one lock, so they see the same
  // state.
  auto it = wire == wires_.end() ? sources_.find(name) : sources_.find(wire->second);
  return it == sources_.end() ? nullptr : it->second;
}

double AnalogWorld::inputAt(std::string_view name, std::uint64_t at_ns, double fallback) const {
  const std::shared_ptr<const SignalSource> found = inputSource(name);
  return found ? found->sample(at_ns) : fallback;
}

double AnalogWorld::input(std::string_view name, double fallback) const {
  const std::shared_ptr<const SignalSource> found = inputSource(name);
  // now() locks mutex_ itself, which works because inputSource() has already released it.
  return found ? found->sample(now()) : fallback;
}

TickInputs::TickInputs(const AnalogWorld& world, const std::string* names, std::size_t count) {
  sources_.reserve(count);
  // Names are resolved once here, so at() needs neither a lookup nor the world's lock. Wires or
  // sources replaced later are not seen by this object. The names array must hold at least count
  // strings.
  for (std::size_t i = 0; i < count; ++i) sources_.push_back(world.inputSource(names[i]));
}

double TickInputs::at(std::size_t i, std::uint64_t at_ns) const {
  // An index out of range or an input without a source reads 0.0; there is no fallback argument as
  // in input().
  return i < sources_.size() && sources_[i] ? sources_[i]->sample(at_ns) : 0.0;
}

void AnalogWorld::setClock(std::function<std::uint64_t()> clock) {
  std::lock_guard<std::mutex> lock(mutex_);
  clock_ = std::move(clock);
}

std::uint64_t AnalogWorld::now() const {
  std::function<std::uint64_t()> clock;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    clock = clock_;
  }
  // The clock runs on a copy outside the lock, so it may call back into this world without
  // deadlock. Without a clock the time is 0.
  return clock ? clock() : 0;
}

void AnalogWorld::configure(const std::string& document, const char* file) {
  if (document.empty()) return;
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(document);
  } catch (const std::exception&) {
    return;  // the machine's configuration said so already
  }
  if (!json.is_object()) return;
  // Sources and wiring are taken independently: a bad source section still lets the wires in, and
  // what was stored before an error stays.
  if (auto sources = json.find("signal sources"); sources != json.end()) {
    if (!sources->is_object()) {
      LOG("Error: ", file, " signal sources not taken: not an object");
    } else {
      for (const auto& [name, entry] : sources->items()) {
        try {
          setSource(name, world_source(entry));
        } catch (const std::exception& e) {
          LOG("Error: ", file, " signal source ", name, " not taken: ", e.what());
        }
      }
    }
  }
  if (auto wiring = json.find("wiring"); wiring != json.end()) {
    if (!wiring->is_array()) {
      LOG("Error: ", file, " wiring not taken: not a list");
      return;
    }
    for (const auto& entry : *wiring) {
      try {
        const std::string from = entry.at("from").get<std::string>();
        const std::string to = entry.at("to").get<std::string>();
        if (from.empty() || to.empty()) throw std::invalid_argument("empty end");
        // The arguments are swapped against the document: "to" is the input and "from" the output
        // that feeds it.
        wire(to, from);
      } catch (const std::exception& e) {
        LOG("Error: ", file, " wire ", entry.dump(), " not taken: ", e.what());
      }
    }
  }
}

}  // namespace sim
