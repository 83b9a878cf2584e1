/*
 * Builds the replies of a simulated fiber instrument: a fast data reply with the channel sums, and
 * answers to single commands. A static object registers a factory at program start, so that the
 * registry can create the instrument from JSON settings. Commands not handled here go to the base
 * class.
 */
#include "sim/EV9100Instrument.h"

#include <cstring>

#include <nlohmann/json.hpp>

namespace sim {

namespace {

constexpr std::uint8_t kEV9100BoardId = 91;

struct EV9100InstrumentRegistration {
  EV9100InstrumentRegistration() {
    FiberInstrumentRegistry::add("ev9100", [](Machine& machine, const nlohmann::json& settings) {
      const int address = settings.value("address", 0);
      // An empty pointer reports an address outside 0 to 15.
      if (address < 0 || address > 15) return std::shared_ptr<FiberInstrument>();
      auto instrument = std::make_shared<EV9100Instrument>(&machine, static_cast<std::uint8_t>(address));
      instrument->configure(settings);
      const int overrange = settings.value("overrange", 0);
      if (overrange > 0 && overrange <= 0xFF) instrument->setOverrange(static_cast<std::uint8_t>(overrange));
      return std::shared_ptr<FiberInstrument>(instrument);
    });
  }
} EV9100Instrument_registration;

template <typename T>
void ev9100_sim_put(std::vector<std::uint8_t>& bytes, std::size_t offset, T value) {
  // Copied bytewise because offsets such as 5 are not aligned; the caller has to size the vector
  // first.
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace

EV9100Instrument::EV9100Instrument(Machine* machine, std::uint8_t address)
    : FiberSlaveInstrument(machine, address, {kEV9100BoardId, 137, 2}, kChannels) {}

std::vector<std::uint8_t> EV9100Instrument::answerTo(const std::vector<std::uint8_t>& request, bool& fast) {
  if (fast) {
    // Nine header bytes, then a 4-byte float per channel: index 2 starts at 17.
    std::vector<std::uint8_t> reply(9 + 4 * kChannels, 0);
    reply[0] = status_;
    std::vector<double> sums;
    const std::uint16_t count = takeSums(sums);
    ev9100_sim_put<std::uint16_t>(reply, 2, count);
    reply[4] = overrange_;
    ev9100_sim_put<std::uint32_t>(reply, 5, count);
    for (std::size_t k = 0; k < kChannels; ++k) ev9100_sim_put<float>(reply, 9 + 4 * k, static_cast<float>(sums[k]));
    return reply;
  }
  switch (request[0]) {
    case 249: {
      std::vector<std::uint8_t> reply(9, 0);
      reply[0] = status_;
      reply[1] = 7;
      ev9100_sim_put<std::uint32_t>(reply, 2, trigger_points_);
      return reply;
    }
    case 4:
      // The float takes bytes 2 to 5, so a request under 6 bytes leaves the period as it was and
      // is still acknowledged.
      if (request.size() >= 6) std::memcpy(&averaging_period_, request.data() + 2, sizeof averaging_period_);
      return {status_, 0};
    default:
      return baseAnswer(request[0]);
  }
}

void EV9100Instrument::setOverrange(std::uint8_t byte) {
  std::lock_guard<std::mutex> lock(mutex_);
  overrange_ = byte;
}

float EV9100Instrument::averagingPeriod() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return averaging_period_;
}

}  // namespace sim
