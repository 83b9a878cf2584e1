#pragma once
// The root's child "net": the device's network identity. Its hostname names
// the device (the root's label).
//
// Services that listen on the network start through onNetworkUp. No network
// configuration is applied by this program yet, so the network counts as up
// once the manager has started (its last start pass): functions given before
// then run at that moment, on the starting thread, in the order given; later
// ones run at once on the caller's thread. None runs twice.

#include <functional>
#include <mutex>

#include "core/Node.h"
#include "core/StringIO.h"

class NetworkManager : public Node {
 public:
  // Fired once, when the network comes up.
  static constexpr Events kNetworkUpEvent = static_cast<Events>(1);

  explicit NetworkManager(const VTree& tree);
  ~NetworkManager() override;

  void init3() override;

  // Runs the function once the network is up: at once when it already is.
  void onNetworkUp(std::function<void()> function);
  bool isNetworkUp() const;

  StringIO hostname;

 private:
  mutable std::mutex mutex_;
  bool up_ = false;
};
