#pragma once
// QVA_MACHINE, which names the simulated board to the program and to the
// platform layer, set (or, given null, unset) for the life of the scope and
// put back after it. A program started in the scope inherits it.
//
//   test::ScopedMachine am572x("TI-DRA74X-AM572X-EVM");

#include <cstdlib>
#include <string>

namespace test {

class ScopedMachine {
 public:
  explicit ScopedMachine(const char* machine) {
    if (const char* old = std::getenv("QVA_MACHINE")) saved_ = old, had_ = true;
    if (machine) setenv("QVA_MACHINE", machine, 1);
    else unsetenv("QVA_MACHINE");
  }
  ~ScopedMachine() {
    if (had_) setenv("QVA_MACHINE", saved_.c_str(), 1);
    else unsetenv("QVA_MACHINE");
  }
  ScopedMachine(const ScopedMachine&) = delete;
  ScopedMachine& operator=(const ScopedMachine&) = delete;

 private:
  std::string saved_;
  bool had_ = false;
};

}  // namespace test
