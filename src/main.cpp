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
  // Threads that no stop pass owns may still run at any end (detached
  // command threads, a stop that timed out, a tree that failed to start, the
  // simulated board's clock): the process ends without destroying the
  // process-wide objects under them.
  std::fflush(nullptr);
  std::_Exit(status);
}
