#pragma once
// The bridge to the legacy device system, the root's child "legacy_system".
// Once the network is up it starts the RPC port mapper, has the legacy
// device library load the legacy system file ("config_path", kept inside
// "/root/config"), starts the library's loop controllers, RPC host and
// system, and binds every hardware entry to the LegacyDevice below this node
// whose path is the entry's device name. All of it runs on the context
// "context"; "Legacy Reset" closes the connections and loads again there.
// Its reset button stands first among the administration page's buttons.
//
// The library's system is one per process, made on the first load and kept.
//
// Threads: loads and restarts run on "context", one at a time. The context's
// stopping event closes the connections on the thread that stops the node;
// the end of the context's thread clears the hardware pointers and the
// library's system there. The bound-device list and the system pointer are
// shared by these threads under a lock of their own; no lock is held across
// a library call.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/StringIO.h"

class LegacyDevice;

namespace CVN_Controls32 {
class CVNSystem;
}

class LegacySystem : public Component {
 public:
  explicit LegacySystem(const VTree& tree);
  ~LegacySystem() override;

  // Has the load posted to "context" once the network is up (at once when
  // it is); nothing without a network manager "net" at the top of the tree.
  void startSystem();
  // The load's seven steps, on "context".
  void loadSystem();
  // Closes every bound device's connection and stops the library's system;
  // the devices stay bound. An exception is logged.
  void closeConnections();
  // Unbinds every bound device, empties the list and clears the library's
  // system. An exception is logged.
  void clearHardware();
  // Has the library announce every device; the results are logged.
  void announceAll();

  // The bound devices, in binding order (a device bound twice, by a load and
  // a restart's load, is listed twice).
  std::vector<LegacyDevice*> boundDevices() const;

  // The process's library system; null before the first load.
  static CVN_Controls32::CVNSystem* system();
  // Destroys the process's library system, for tests that each bring their
  // own simulated instruments: only while no legacy system node stands.
  static void discardSystem();
  // The pause between the start of the port mapper and the load: 1000 ms;
  // tests shorten it.
  static std::atomic<int> rpcbind_pause_ms;

 private:
  struct Link;

  // The load job: the port mapper, the pause, then loadSystem.
  void load();
  void restart();
  void postToContext(std::function<void()> job);

  mutable std::mutex devices_mutex_;
  std::vector<LegacyDevice*> devices_;
  // Reached by the network's up function, which may outlive the node.
  std::shared_ptr<Link> link_;

 public:
  ContextNode context;
  StringIO config_path;
  ButtonIO restart_system_button;
};
