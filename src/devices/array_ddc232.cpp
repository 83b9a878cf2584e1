#include "devices/array_ddc232.h"

// The one array the boards use: eight converters, 256 channels.
template class ADDC232<8u>;
