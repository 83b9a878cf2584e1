#pragma once
// The 128-channel test fixtures select one input channel through a 7-bit
// binary address on the first seven lines of an expander; the eighth line
// is no address line.

#include "core/IO.h"

class PCF8574;

namespace channel_address {

// Clamps the selection to 1..`channels`, writing a corrected value back to
// `selected_channel`, and drives the address of the channel on `expander`.
void drive(IO<unsigned char>& selected_channel, PCF8574& expander, unsigned channels);

}  // namespace channel_address
