/*
 * Loads the process-wide CVN system from an XML file and binds its hardware entries to
 * LegacyDevice nodes. Once the context node is initialized, startSystem waits for the network,
 * whose callback posts load to the context thread. There loadSystem starts the loops, the RPC host
 * and the system, then binds and opens each matching device. Stopping runs the other way:
 * closeConnections disconnects the devices and stops the system, and clearHardware unbinds them at
 * the thread's end before the entries are cleared.
 */
#include "legacy/LegacySystem.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <fmt/format.h>
#include <thread>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "core/net/NetworkManager.h"
#include "legacy/LegacyDevice.h"
#include "legacy/cvn/CVNDeviceG2.h"
#include "legacy/cvn/CVNSystem.h"
#include "std/command.h"
#include "std/device.h"
#include "std/logging.h"

using namespace CVN_Controls32;

namespace {

NodeFactory::Registration<LegacySystem> LegacySystem_registration("legacy_system");

// The folder the legacy system file must lie in.
constexpr const char* kLegacyConfigFolder = "/root/config";

// Guards the making and deleting of the library system. Being local to the function, the mutex is
// made on first use, whatever the order of static initialization.
std::mutex& legacy_system_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The process's library system: made by the first load and kept.
std::atomic<CVNSystem*> legacy_cvn_system{nullptr};

std::string legacy_address(const void* object) { return fmt::format("{}", object); }

void legacy_announced(CVN_Return result) {
  if (result.code != 0)
    LOG("[LegacySystem] Device failed to Announce");
  else
    LOG(static_cast<const char*>(result.text));
}

}  // namespace

std::atomic<int> LegacySystem::rpcbind_pause_ms{1000};

// Shared with the network callback, which may outlive the node. The destructor sets the pointer to
// null under the mutex, so a late callback finds nothing to call.
struct LegacySystem::Link {
  std::mutex mutex;
  LegacySystem* system = nullptr;
};

LegacySystem::LegacySystem(const VTree& tree)
    : Component(VTree().set("hidden", "true").merge(tree)),
      link_(std::make_shared<Link>()),
      context([this] {
        VTree context = member::tree(this, "context").set("hidden", "true");
        context.events().get(EVENT_NODE_INITIALIZED).connect([this] { startSystem(); });
        context.events().get(EVENT_NODE_STOPPING).connect([this] { closeConnections(); });
        context.events().get(EVENT_CONTEXT_THREAD_EXITED).connect([this] { clearHardware(); });
        return context;
      }()),
      config_path(member::tree(this, "config_path", "Config Path",
                               "The file path used to load the XML system configuration file.")
                      .set("value", "/root/config/legacy_system.xml")),
      restart_system_button(member::tree(this, "restart_system_button", "Legacy Reset", "Restart the legacy system.")
                                .set("icon", "reset")) {
  link_->system = this;
  // Posted so that a restart runs on the same thread as load and cannot overlap with it.
  restart_system_button.get(EVENT_IO_PRESSED).connect([this] { postToContext([this] { restart(); }); });
}

LegacySystem::~LegacySystem() {
  {
    // Waits for a network callback that is just posting; after this no new load can come from one.
    std::lock_guard<std::mutex> lock(link_->mutex);
    link_->system = nullptr;
  }
  // The thread's end clears the hardware while this node still stands.
  context.Context::stop();
  context.join();
}

void LegacySystem::postToContext(std::function<void()> job) {
  boost::asio::post(context.ioContext(), std::move(job));
}

CVNSystem* LegacySystem::system() { return legacy_cvn_system.load(); }

void LegacySystem::discardSystem() {
  std::lock_guard<std::mutex> lock(legacy_system_mutex());
  // Pointers obtained from system() are invalid after this; the next load makes a new system.
  delete legacy_cvn_system.exchange(nullptr);
}

// Returns a copy, so the caller can make slow device calls without holding the lock.
std::vector<LegacyDevice*> LegacySystem::boundDevices() const {
  std::lock_guard<std::mutex> lock(devices_mutex_);
  return devices_;
}

void LegacySystem::startSystem() {
  Vertex* top = getRoot();
  auto* net = dynamic_cast<NetworkManager*>(top ? top->findChild("net") : nullptr);
  if (!net) return;
  // The callback keeps the link alive through its own shared pointer. It only posts, so the
  // network's thread does not sit through the pause in load.
  net->onNetworkUp([link = link_] {
    std::lock_guard<std::mutex> lock(link->mutex);
    if (link->system) link->system->postToContext([system = link->system] { system->load(); });
  });
}

void LegacySystem::restart() {
  closeConnections();
  startSystem();
}

void LegacySystem::load() {
  LOG("Starting rpcbind");
  // The port mapper changes the host: the command layer runs it only where
  // host commands are enabled. Its status tells nothing the load needs.
  Command("rpcbind").arg("iL").quiet().system();
  // Gives the port mapper time to come up before the library is used.
  std::this_thread::sleep_for(std::chrono::milliseconds(rpcbind_pause_ms.load()));
  LOG("Calling loadSystem()");
  loadSystem();
}

void LegacySystem::loadSystem() {
  // Tested again before each long stage, so that a stop during loading ends the work early.
  if (!context.isRunning()) return;
  CVNSystem* cvn = nullptr;
  {
    // The test and the construction share one lock; otherwise two loads at once could each make a
    // system.
    std::lock_guard<std::mutex> lock(legacy_system_mutex());
    cvn = legacy_cvn_system.load();
    if (!cvn) {
      cvn = new CVNSystem();
      legacy_cvn_system.store(cvn);
      LOG("Legacy System Constructed");
    }
  }

  // A path setting: kept inside the configuration folder of the device root.
  const std::string path = device::confined(config_path.value.get(), kLegacyConfigFolder);
  // An empty path means the setting was refused, and the library is then not asked to load at all.
  if (path.empty() || cvn->LoadSystem(path.c_str()) == 0) {
    LOG("Error: LoadSystem failed");
    return;
  }
  LOG("Legacy System Loaded");

  for (CVNLoopController* loop : cvn->GetLoops()) {
    const std::string address = legacy_address(loop);
    LOG("Starting Loop Controller ", address);
    // A loop that fails to start is logged and passed over, as is a missing RPC host below; only a
    // failure of LoadSystem or StartSystem ends the load.
    if (!loop->Start()) LOG("Failed to Start Loop Controller ", address);
  }

  if (!thisDevice_RPCHost) {
    LOG("Error: No RPC Host Set");
  } else {
    LOG("Starting RPC host");
    if (!thisDevice_RPCHost->Start()) LOG("Failed to start RPC host");
  }

  if (!context.isRunning()) return;
  if (!cvn->StartSystem()) {
    LOG("Error: StartSystem failed");
    return;
  }
  LOG("Legacy System Started");

  if (!context.isRunning()) return;
  for (CVNHardware* entry : cvn->GetAllHardware()) {
    if (entry->skipMarker != 0) continue;
    // The entry's device name serves as the path of the node to bind. Entries that match no
    // LegacyDevice are left unbound.
    auto* device = dynamic_cast<LegacyDevice*>(findPath(entry->deviceName()));
    if (!device) continue;
    {
      std::lock_guard<std::mutex> lock(devices_mutex_);
      // Listed before the binding, so that clearHardware knows every device that may hold an
      // entry.
      devices_.push_back(device);
    }
    LOG("Set Hardware for ", device->getLabel(), " to ", legacy_address(entry));
    // Has to precede openConnection, which reads the entry from the device.
    device->setHardware(entry);
    LOG("Opening Connection for ", device->getLabel());
    device->openConnection();
  }
  LOG("Legacy System Hardware Opened");
}

void LegacySystem::closeConnections() {
  try {
    LOG("Closing Legacy Device Connections");
    // The devices disconnect while the system still runs; StopSystem follows.
    for (LegacyDevice* device : boundDevices()) device->closeConnection();
    if (CVNSystem* cvn = system()) {
      LOG("Stopping Legacy System");
      cvn->StopSystem();
    }
  } catch (...) {
    LOG("Error: ", logging::exception_text());
  }
}

void LegacySystem::clearHardware() {
  try {
    LOG("Clearing Hardware Pointers");
    std::vector<LegacyDevice*> devices;
    {
      std::lock_guard<std::mutex> lock(devices_mutex_);
      // The swap empties the list in one step and lets the devices be handled without the lock.
      devices.swap(devices_);
    }
    for (LegacyDevice* device : devices) device->setHardware(nullptr);
    // A device's job under way (a reconnection) may still hold an entry that
    // the clear destroys: the devices' work ends first. This thread ends
    // only when the node stops or goes, and neither of them starts again.
    for (LegacyDevice* device : devices) {
      device->process_context.Context::stop();
      device->process_context.join();
    }
    if (CVNSystem* cvn = system()) {
      LOG("Clearing System");
      // Last, once no device points to an entry and no device job runs. The system object itself
      // stays for a later load.
      cvn->ClearSystem();
    }
  } catch (...) {
    LOG("Error: ", logging::exception_text());
  }
}

void LegacySystem::announceAll() {
  if (CVNSystem* cvn = system()) CVNDeviceG2::AnnounceAll(cvn, legacy_announced);
}
