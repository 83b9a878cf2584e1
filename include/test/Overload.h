#pragma once
// A bring-up node that loads the processor ("overload"): two threads build
// texts of 100000 characters, log them ("Random" and the text) and yield,
// without end, beside two services at 10 Hz that do nothing. It fills the
// log on purpose.
//
// The threads start when the node is built and end at its first stop pass,
// which waits for them: each looks at a stop flag between its steps, so a
// program that holds the node still starts and stops as any other.

#include <atomic>
#include <thread>

#include "core/Component.h"
#include "core/Service.h"

class Overload : public Component {
 public:
  explicit Overload(const VTree& tree);
  // Ends and joins the load threads if no stop pass did.
  ~Overload() override;

  // Ends and joins the load threads, then stops the subtree.
  void stop0() override;

  Service my_thinker;
  Service my_thinker1;

 private:
  void load();
  void endLoad();

  std::atomic<bool> stopping_{false};
  std::thread loads_[2];
};
