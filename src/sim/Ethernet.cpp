/*
 * Plays the part of the network commands on one simulated interface. answer() takes a command
 * line, splits it into words and, for ifconfig, dhclient, route or hostname, changes the stored
 * address, mask, aliases, gateway or host name instead of running a program. A false return means
 * the line was not one it handles; true means status and output hold the result. The setters
 * prepare what dhclient and route will meet, and the getters report the state the commands left.
 * answer(), the getters and the setters take one mutex, while linked() and reachable() take none.
 */
#include "sim/Ethernet.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstring>

#include "sim/PhyLink.h"

namespace sim {

namespace {

// The words of a tool's line up to its redirections.
std::vector<std::string> ethernet_line_words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    // Runs of blanks yield no empty words, so the first character of a word can be read without a
    // check.
    if (!word.empty()) words.push_back(word);
    word.clear();
  };
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n') flush();
    else word += c;
  }
  flush();
  // Cutting at the first redirection keeps the word counts in answer() exact: "ifconfig X up
  // >/dev/null 2>&1" leaves three words.
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (words[i][0] == '>' || words[i].rfind("2>", 0) == 0) {
      words.resize(i);
      break;
    }
  }
  return words;
}

// Drops the folder of a program's path, so "/sbin/route" and "route" are the same command.
std::string ethernet_program(const std::string& word) {
  std::size_t slash = word.rfind('/');
  return slash == std::string::npos ? word : word.substr(slash + 1);
}

bool ethernet_parse(const std::string& text, std::uint32_t& out) {
  in_addr address{};
  if (inet_pton(AF_INET, text.c_str(), &address) != 1) return false;
  // Host byte order lets masks be applied as plain integers.
  out = ntohl(address.s_addr);
  return true;
}

bool ethernet_same_network(const std::string& a, const std::string& b, const std::string& mask) {
  std::uint32_t x = 0, y = 0, m = 0;
  if (!ethernet_parse(a, x) || !ethernet_parse(b, y) || !ethernet_parse(mask, m)) return false;
  return (x & m) == (y & m);
}

std::string system_host_name() {
  char name[256] = {};
  // The buffer starts zeroed and its last byte is kept out of the call, so the name ends in a zero
  // even when it is cut.
  if (gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace

Ethernet::Ethernet(const PhyLink* link) : link_(link), hostname_(system_host_name()) {}

Ethernet::~Ethernet() { std::lock_guard<std::mutex> lock(mutex_); }

// Without a PHY link to ask, the cable counts as plugged in.
bool Ethernet::linked() const { return link_ == nullptr || link_->word() != 0; }

// Called by answer() with the mutex already held, so it must not lock it again. Once a gateway is
// set, an address off the local networks counts as reachable too; without one it must share a
// network with the primary address or an alias.
bool Ethernet::reachable(const std::string& address) const {
  if (!up_ || address_.empty()) return false;
  if (!gateway_.empty()) return true;
  if (ethernet_same_network(address, address_, netmask_)) return true;
  for (const auto& [alias, mask] : aliases_) {
    if (ethernet_same_network(address, alias, mask)) return true;
  }
  return false;
}

bool Ethernet::answer(std::string_view line, int& status, std::string& output) {
  std::vector<std::string> w = ethernet_line_words(line);
  if (w.empty()) return false;
  const std::string program = ethernet_program(w[0]);
  status = 0;
  output.clear();
  std::lock_guard<std::mutex> lock(mutex_);

  if (program == "ifconfig") {
    // A line for another interface, or a bare query, is left to the caller.
    if (w.size() < 3 || w[1] != kName) return false;
    std::uint32_t ignored = 0;
    if (w.size() == 3 && (w[2] == "up" || w[2] == "down")) {
      up_ = w[2] == "up";
      return true;
    }
    if (w.size() >= 6 && w[2] == "alias" && w[4] == "netmask") {
      aliases_.emplace_back(w[3], w[5]);
      return true;
    }
    if (w.size() >= 5 && w[3] == "netmask" && ethernet_parse(w[2], ignored) && ethernet_parse(w[4], ignored)) {
      // A new primary address replaces the old one and its routes.
      address_ = w[2];
      netmask_ = w[4];
      gateway_.clear();
      return true;
    }
    // An ifconfig line for this interface that fits no form above is still answered, as a failure.
    status = 1;
    output = "ifconfig: bad arguments\n";
    return true;
  }

  if (program == "dhclient") {
    // The interface name is expected as the last word, after any options.
    if (w.back() != kName) return false;
    // A lease must have been set and the link must be up; otherwise the old address stays as it
    // was.
    if (!linked() || !lease_) {
      status = 2;  // "-1": one try, then give up
      return true;
    }
    address_ = lease_->address;
    netmask_ = lease_->netmask;
    up_ = true;
    gateway_ = lease_->router;
    return true;
  }

  if (program == "route") {
    // A lone option word containing f, such as "-nf", flushes the default route.
    if (w.size() == 2 && w[1].size() > 1 && w[1][0] == '-' && w[1].find('f') != std::string::npos) {
      gateway_.clear();
      return true;
    }
    if (w.size() == 3 && w[1] == "get") {
      if (reachable(w[2])) return true;
      status = 1;
      output = "route: writing to routing socket: Network is unreachable\n";
      return true;
    }
    if (w.size() >= 4 && w[w.size() - 3] == "add" && w[w.size() - 2] == "default") {
      // A requested failure is used up before the flush below, so the old gateway survives it.
      if (failRouteAdditions_ > 0) {
        --failRouteAdditions_;
        status = 1;
        output = "add net default: gateway " + w.back() + ": Network is unreachable\n";
        return true;
      }
      bool flush = w[1][0] == '-' && w[1].find('f') != std::string::npos;
      // The flush comes before the check: an old gateway would make reachable() accept the new
      // one, whatever its network.
      if (flush) gateway_.clear();
      if (!reachable(w.back())) {
        status = 1;
        output = "add net default: gateway " + w.back() + ": Network is unreachable\n";
        return true;
      }
      gateway_ = w.back();
      return true;
    }
    return false;
  }

  if (program == "hostname" && w.size() == 2) {
    hostname_ = w[1];
    return true;
  }
  return false;
}

std::string Ethernet::address() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // While the interface is down the address is hidden but kept, and a later "up" shows it again.
  return up_ ? address_ : std::string();
}

std::string Ethernet::netmask() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return netmask_;
}

bool Ethernet::isUp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return up_;
}

void Ethernet::mac(std::uint8_t (&out)[6]) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(out, mac_, sizeof mac_);
}

std::string Ethernet::hostname() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hostname_;
}

std::string Ethernet::defaultGateway() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gateway_;
}

void Ethernet::setLease(Lease lease) {
  std::lock_guard<std::mutex> lock(mutex_);
  lease_ = std::move(lease);
  // Set by failDhcp() too, so that a refused lease can be told from one nobody has decided on yet.
  leaseDecided_ = true;
}

void Ethernet::failDhcp() {
  std::lock_guard<std::mutex> lock(mutex_);
  lease_.reset();
  leaseDecided_ = true;
}

bool Ethernet::leaseDecided() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return leaseDecided_;
}

void Ethernet::failRouteAdditions(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  failRouteAdditions_ = count;
}

void Ethernet::setHostname(std::string name) {
  std::lock_guard<std::mutex> lock(mutex_);
  hostname_ = std::move(name);
}

void Ethernet::setMac(const std::uint8_t (&mac)[6]) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(mac_, mac, sizeof mac_);
}

// Clears what the commands configured. The lease, the host name, the MAC and pending route
// failures stay.
void Ethernet::reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  address_.clear();
  netmask_.clear();
  aliases_.clear();
  gateway_.clear();
  up_ = false;
}

}  // namespace sim
