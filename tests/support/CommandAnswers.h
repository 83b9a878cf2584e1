#pragma once
// Answers of the command layer to the lines it does not run, for tests: a
// line that holds a given text either ends at once with a chosen status or
// stays open, as a running tool would, until the test ends it with a status.
// Other lines go on to the answer that was installed before (the simulated
// board's Ethernet, say). Installed for the life of the object; anything
// still held when it goes ends with status 0.
//
//   test::CommandAnswers answers;
//   answers.hold("wave ");
//   ... start five playbacks ...
//   ASSERT_TRUE(answers.waitHeld(5));
//   answers.release(0);

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "std/platform/host_commands.h"

namespace test {

class CommandAnswers {
 public:
  CommandAnswers();
  ~CommandAnswers();
  CommandAnswers(const CommandAnswers&) = delete;
  CommandAnswers& operator=(const CommandAnswers&) = delete;

  // Lines holding `part` end at once with the exit status.
  void answer(const std::string& part, int status);
  // Lines holding `part` stay open until released.
  void hold(const std::string& part);

  // The lines held open now, oldest first.
  std::vector<std::string> held() const;
  // Whether `count` lines are held within the limit.
  bool waitHeld(std::size_t count, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;
  // Ends the oldest held line with the status; false when none is held.
  bool release(int status);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  host_commands::Responder previous_;
};

}  // namespace test
