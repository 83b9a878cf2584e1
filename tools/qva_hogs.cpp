// A stand-in for the device's hogs utility on Linux: "qva-hogs -% <n>" prints
// a report of the processes using at least n percent of the CPU every second
// until it is stopped.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "sim/HogsReport.h"

int main(int argc, char** argv) {
  unsigned minimum = 0;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-%") == 0) minimum = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
  sim::HogsReport report;
  report.next(minimum);
  while (true) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    for (const std::string& line : report.next(minimum)) std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
}
