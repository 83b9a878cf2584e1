/*
 * Publishes the processor temperature from a memory-mapped register: initialization requests the
 * mapping and starts a routine that writes the start value and reads the degrees back.
 */
#include "devices/BandgapManager.h"

#include "core/NodeFactory.h"
#include "core/member.h"
#include "std/platform/registers.h"

namespace {

NodeFactory::Registration<BandgapManager> BandgapManager_registration("bandgap_manager");

VTree bandgap_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Temperature")
      .set("icon", "flame")
      .set("detail", "Monitor and display board temperatures.")
      .set("hidden", "true")
      .merge(tree);
}

}  // namespace

BandgapManager::BandgapManager(const VTree& tree)
    : Component(bandgap_defaults(tree)),
      temperature(member::tree(this, "temperature", "Temperature", "The temperature of the processor.")
                      .set("units", "°C")
                      .set("readonly", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
}

BandgapManager::~BandgapManager() = default;

void BandgapManager::onInitialized() {
  // The address arrives through a callback and is kept in register_, which update loads on each
  // pass.
  mio::with_mapping(sizeof(std::uint32_t), kRegister, [this](mio::Address& address) { register_.store(address); });
  addRoutine(500, [this] { update(); }, 5);
}

void BandgapManager::update() {
  const mio::Address address = register_.load();
  // Zero means that no address has been stored yet; accessing the register then would go through a
  // null address.
  if (address == 0) return;
  reg::write32(address, kStartConversion);
  // DTEMP, bits 15 to 8: whole degrees.
  temperature.value.set(static_cast<double>((reg::read32(address) >> 8) & 0xFF));
}
