#pragma once
// An owning handle of a channel: on Linux an eventfd stands for the device's
// channel. Copies share the one channel, which is closed once, when the last
// copy goes; the id is -1 when it could not be made.

#include <memory>

class QNXChannel {
 public:
  QNXChannel();

  int id() const { return channel_ ? *channel_ : -1; }

 private:
  std::shared_ptr<const int> channel_;
};
