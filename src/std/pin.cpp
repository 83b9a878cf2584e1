#include "std/pin.h"

#include "std/mio.h"
#include "std/platform/registers.h"
#include "std/process.h"

namespace pin {

void mux(std::uint32_t physical, std::uint32_t value) {
  mio::with_mapping(4, physical, [value](mio::Address& address) {
    // One store, never a read-modify-write: the pad takes the whole word.
    reg::write32(address, value);
  });
}

void mux_gpio(std::uint32_t physical) {
  if (process::is_am572x()) {
    mux(physical, 0x2E);
  } else if (process::is_am335x()) {
    mux(physical, 0x2F);
  }
}

}  // namespace pin
