// The controller program.
#include <cstdio>
#include <cstdlib>

#include "core/Application.h"
#include "sim/Machine.h"

int main(int argc, char** argv) {
  Application application;
  // The simulated board keeps time with the wall clock, as the real one does.
  sim::Machine::current()->startRealTime();
  int status = Application::main(argc, argv);
  // Any end but the normal one may leave threads working (a stop that timed
  // out, a tree that failed to start): end without running destructors
  // under them.
  if (status != 0) {
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}
