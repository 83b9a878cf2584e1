#pragma once
// The root's child "net": the controller's network settings (host name,
// domain, default gateway), the list of the network interfaces that the board
// builds below it, and the one thread on which every network job runs.
//
// Network up. The network comes up the first time any interface gains LAN
// access (its configuration ended with a valid address). Functions given to
// onNetworkUp before then run at that moment on the manager's context thread,
// in the order given, and never again; functions given afterwards run at once
// on the caller's thread. Later losses and regains of LAN access fire events 2
// and 1 again but run none of them a second time.
//
// Threads: the context thread runs, one at a time and in posting order, the
// configuration jobs (event 5), the host name job, the gateway job and its
// 1 s retries, and the 200 ms poll jobs (event 20), and so every interface
// handler. applySettings, onNetworkUp, onPrimaryAddressChange and the primary
// address queries may be called from any thread.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/AddressIO.h"
#include "core/ButtonIO.h"
#include "core/ContextNode.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "web/WorkWindow.h"

class NetworkInterface;

class NetworkManager : public Node {
 public:
  // Event ids on the manager.
  static constexpr Events kNetworkUpEvent = static_cast<Events>(1);
  static constexpr Events kLanLostEvent = static_cast<Events>(2);
  static constexpr Events kConfigureEvent = static_cast<Events>(5);
  static constexpr Events kStateChangedEvent = static_cast<Events>(6);
  static constexpr Events kPollEvent = static_cast<Events>(20);

  explicit NetworkManager(const VTree& tree);
  ~NetworkManager() override;

  void init2() override;
  HTML& renderContentHTML(HTML& element) const override;

  // Runs the function once the network is up: at once, on the caller's
  // thread, when it already is. The function must not be empty.
  void onNetworkUp(std::function<void()> function);
  bool isNetworkUp() const { return !pending_.load(); }
  // Calls the function after every change of the primary interface's IPv4
  // address, on the thread that changed it; nothing without a primary one.
  void onPrimaryAddressChange(std::function<void()> function);
  // The primary interface's addresses; empty without a primary interface.
  std::string primaryMacAddress() const;
  std::string primaryIpAddress() const;
  // The first interface marked primary; null when none is.
  NetworkInterface* primaryInterface() const;
  const std::vector<NetworkInterface*>& interfaces() const { return interfaces_; }

  // Queues a full re-configuration of every interface and of the gateway.
  void applySettings();
  // The host name and gateway jobs (on the context thread).
  void applyHostname();
  void applyDefaultGateway();
  // Posts one poll job (event 20); the 200 ms routine does this.
  void poll();
  // Runs the function on the context thread, after the jobs posted before.
  void postJob(std::function<void()> job);

  ContextNode context;
  ButtonIO apply;
  StringIO hostname;
  StringIO domain;
  AddressIO default_gateway;
  StringIO primary_address_message;
  ReferenceWorkWindow<NetworkManager> window;

 private:
  void onInitialized();
  void onLanAccessGained();
  void copyPrimaryMessage();
  void retryGatewayLater();

  std::vector<NetworkInterface*> interfaces_;
  // Set until the first network-up event has been handled. Functions given
  // while it is set wait in waiting_ (under the mutex), so a function is
  // neither lost nor run twice whichever thread clears the flag.
  std::atomic<bool> pending_{true};
  std::mutex upMutex_;
  std::vector<std::function<void()>> waiting_;
  bool runningWaiting_ = false;  // under upMutex_
  std::atomic<bool> routineAdded_{false};
  std::shared_ptr<boost::asio::steady_timer> gatewayTimer_;  // context thread only
};
