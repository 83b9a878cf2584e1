#pragma once
// Serves every IO, field and node of the tree as a Channel Access process
// variable. A client asks for a name; the server resolves it, through the
// process-variable map or directly as a path, to a vertex and attaches an
// EpicsPV for it. Names:
//  - a path below the root, with "/", "." or ":" between the steps and an
//    optional leading "/" ("beam/dose_rate", "/beam.dose_rate");
//  - a device name, a colon and such a path ("SN42:beam/dose_rate"), where the
//    device name is the host name, the primary IP or MAC address or the serial
//    number of a device below the root (a MAC address with its own colons);
//    any other prefix finds nothing;
//  - a key of the map, which stands for the IO path of its entry.
// Secrets are never served: a name that reaches a password, a field holding a
// secret (a login token) or anything below them is not found.
//
// The map file "/root/config/process_variable_map.xml" (under the device
// root), read once when the node is initialised:
//   <HL340><MAP>
//     <entry pv_name=":DOSE" io="HL340/dose/delivered_dose"/>
//     <entry pv_name=":LINK" io="HL340/link" write_hosts="10.0.0.5,10.0.0.6"/>
//   </MAP></HL340>
// The key of an entry is the admin serial number at loading time followed
// by "pv_name"; a later entry of the same key wins; entries with an empty
// "pv_name" or "io" are skipped. "write_hosts" lets clients on those IPv4
// addresses write the IO's value through that entry's name past the IO's
// "readonly" attribute (EpicsPV). A reader error (an entry without "io", a
// comment inside "MAP", a broken file) is logged as one "Error: " line and
// keeps the entries read before it.
//
// Threads: the library's work, and with it every call of the server, its PVs
// and channels, runs on the child service "poll" (20 Hz), which starts its
// process steps once the map is loaded; the map is only read after that.
// Value events are posted from the threads that change the values.

#include <atomic>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/Component.h"
#include "core/Service.h"
#include "epics/caServer.h"
#include "epics/gddAppFuncTable.h"

class EpicsPV;

class EpicsServer : public Component, public caServer {
 public:
  // The map file, a device path.
  static constexpr const char* kMapFile = "/root/config/process_variable_map.xml";

  // One entry of the map.
  struct MapEntry {
    std::string io;
    // Granted IPv4 addresses, host order.
    std::vector<std::uint32_t> writeHosts;
  };

  explicit EpicsServer(const VTree& tree);
  // Stops the poll thread, then the library's server.
  ~EpicsServer() override;

  // --- the library's operations --------------------------------------------------
  // The client's address does not change the answer.
  pvExistReturn pvExistTest(const casCtx& ctx, const caNetAddr& client, const char* name) override;
  pvExistReturn pvExistTest(const casCtx& ctx, const char* name) override;
  pvAttachReturn pvAttach(const casCtx& ctx, const char* name) override;

  void stop0() override;
  // The start and stop passes' stop, not the library's.
  using Node::stop;

  // Fills the map from the map file when it exists.
  void loadProcessVariableMap();
  // The vertex a name (after the map) stands for, or null.
  Vertex* getEPICSVertex(const char* name);
  const std::unordered_map<std::string, MapEntry>& processVariableMap() const { return map_; }

  // The attribute reads of every EpicsPV, filled when a server initialises.
  static gddAppFuncTable<EpicsPV> funcTable;

  Service poll;

 private:
  void initialise();
  void pollStep();
  // The map entry of a name, or null.
  const MapEntry* mapped(const char* name) const;
  void halt();

  std::unordered_map<std::string, MapEntry> map_;
  std::atomic<bool> ready_{false};
};
