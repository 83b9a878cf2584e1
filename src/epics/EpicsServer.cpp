#include "epics/EpicsServer.h"

#include <arpa/inet.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <mutex>
#include <sstream>

#include "core/AdminManager.h"
#include "core/IOBase.h"
#include "core/NodeFactory.h"
#include "core/SecretField.h"
#include "core/member.h"
#include "devices/Device.h"
#include "epics/EpicsPV.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/network.h"

gddAppFuncTable<EpicsPV> EpicsServer::funcTable;

namespace {

NodeFactory::Registration<EpicsServer> epics_server_registration("epics_server");

VTree epics_server_defaults(const VTree& tree) { return VTree().set("hidden", "true").merge(tree); }

// A password, a field holding a secret (a login token), or anything below
// them: never served.
bool is_secret(const Vertex* vertex) {
  for (const Vertex* v = vertex; v; v = v->getParent()) {
    if (dynamic_cast<const SecretField*>(v)) return true;
    if (const auto* io = dynamic_cast<const IOBase*>(v); io && dynamic_cast<const SecretField*>(io->valueField()))
      return true;
  }
  return false;
}

// "a.b.c.d, e.f.g.h" into addresses, host order; a text that is no address
// is logged by the test and left out.
std::vector<std::uint32_t> parse_hosts(const std::string& list) {
  std::vector<std::uint32_t> hosts;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    const auto first = item.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    const auto last = item.find_last_not_of(" \t");
    const std::string text = item.substr(first, last - first + 1);
    if (!network::is_valid_ip(text)) continue;
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) == 1) hosts.push_back(ntohl(address.s_addr));
  }
  return hosts;
}

}  // namespace

EpicsServer::EpicsServer(const VTree& tree)
    : Component(epics_server_defaults(tree)),
      caServer(caServerSettings::fromEnvironment()),
      poll(member::tree(this, "poll", "Poll", "Carries the Channel Access server's network work.")
               .set("rate/value", "20")) {
  poll.get(Service::EVENT_PROCESS).connect([this] { pollStep(); });
  get(EVENT_NODE_INITIALIZED).connect([this] { initialise(); });
}

EpicsServer::~EpicsServer() { halt(); }

void EpicsServer::halt() {
  // The poll thread runs the library's work, which reaches the tree through
  // the PVs: it goes first, then the clients are told and the PVs released.
  poll.Context::stop();
  poll.join();
  caServer::stop();
}

void EpicsServer::stop0() {
  halt();
  Component::stop0();
}

void EpicsServer::initialise() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    funcTable.installReadFunc("units", &EpicsPV::readUnits);
    funcTable.installReadFunc("maxElements", &EpicsPV::readMaxElements);
    funcTable.installReadFunc("precision", &EpicsPV::readPrecision);
    funcTable.installReadFunc("value", &EpicsPV::readValue);
  });
  loadProcessVariableMap();
  // The poll thread may run before this: it starts answering only now, so
  // the map is complete before the first search reads it.
  ready_.store(true, std::memory_order_release);
}

void EpicsServer::pollStep() {
  if (!ready_.load(std::memory_order_acquire)) return;
  fileDescriptorManager.process(0.1);
}

void EpicsServer::loadProcessVariableMap() {
  const std::string file = device::path(kMapFile);
  if (!filesystem::exists(file)) return;
  std::string serial;
  Vertex* top = getRoot();
  if (auto* admin = dynamic_cast<AdminManager*>(top ? top->findChild("admin") : nullptr))
    serial = admin->serial.value.get();
  try {
    std::string text;
    if (!filesystem::read_file(file, text)) throw std::runtime_error("cannot be read");
    std::istringstream in(text);
    boost::property_tree::ptree document;
    boost::property_tree::read_xml(in, document);
    for (const auto& [element, entry] : document.get_child("HL340.MAP")) {
      const std::string pv_name = entry.get<std::string>("<xmlattr>.pv_name");
      const std::string io = entry.get<std::string>("<xmlattr>.io");
      const std::string hosts = entry.get<std::string>("<xmlattr>.write_hosts", "");
      if (pv_name.empty() || io.empty()) continue;
      map_[serial + pv_name] = MapEntry{io, parse_hosts(hosts)};
    }
  } catch (const std::exception& e) {
    LOG("Error: ", "Process variable map ", kMapFile, ": ", e.what());
  }
}

const EpicsServer::MapEntry* EpicsServer::mapped(const char* name) const {
  if (!name) return nullptr;
  const auto it = map_.find(name);
  return it == map_.end() ? nullptr : &it->second;
}

Vertex* EpicsServer::getEPICSVertex(const char* name) {
  if (!name) return nullptr;
  Vertex* top = getRoot();
  if (!top) return nullptr;
  const StringView text(name);
  Vertex* found = nullptr;
  if (text.find(':') == StringView::npos) {
    found = top->findPath(text);
  } else {
    // The device name ends at a colon: the first one, or a later one for a
    // MAC address, whose own colons are part of the name.
    for (auto colon = text.find(':'); colon != StringView::npos; colon = text.find(':', colon + 1)) {
      const std::string device_name = text.substr(0, colon).str();
      bool matches = false;
      top->forEachChild<Device>([&](Device* device) { matches = matches || device->matchesName(device_name); });
      if (!matches) continue;
      found = top->findPath(text.substr(colon + 1));
      break;
    }
  }
  return found && !is_secret(found) ? found : nullptr;
}

pvExistReturn EpicsServer::pvExistTest(const casCtx& ctx, const caNetAddr&, const char* name) {
  return pvExistTest(ctx, name);
}

pvExistReturn EpicsServer::pvExistTest(const casCtx&, const char* name) {
  const MapEntry* entry = mapped(name);
  return getEPICSVertex(entry ? entry->io.c_str() : name) ? pverExistsHere : pverDoesNotExistHere;
}

pvAttachReturn EpicsServer::pvAttach(const casCtx&, const char* name) {
  const MapEntry* entry = mapped(name);
  Vertex* vertex = getEPICSVertex(entry ? entry->io.c_str() : name);
  if (!vertex) return S_casApp_pvNotFound;
  return *new EpicsPV(*this, *vertex, entry ? entry->writeHosts : std::vector<std::uint32_t>{});
}
