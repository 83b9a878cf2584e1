#include "devices/ChannelAddress.h"

#include "devices/PCF857x.h"

namespace channel_address {

void drive(IO<unsigned char>& selected_channel, PCF8574& expander, unsigned channels) {
  const unsigned selected = selected_channel.value.get();
  unsigned channel = selected;
  if (channel == 0) channel = 1;
  if (channel > channels) channel = channels;
  // Written back: the change it announces drives the lines for the value in
  // range before this call drives the same levels once more.
  if (channel != selected) selected_channel.value.set(static_cast<unsigned char>(channel));
  const unsigned address = channel - 1;
  for (unsigned bit = 0; bit < 7; ++bit) expander.channels[bit].value.set(((address >> bit) & 1u) != 0);
}

}  // namespace channel_address
