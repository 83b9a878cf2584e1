// The controller program.
#include "std/logging.h"
#include "std/xtime.h"

int main() {
  xtime::now(xtime::cached_ns);
  LOG("QVA ", xtime::build_version(), " starting");
  return 0;
}
