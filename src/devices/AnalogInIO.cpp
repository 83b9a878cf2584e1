#include "devices/AnalogInIO.h"

AnalogInIO::AnalogInIO(const VTree& tree) : IO<float>(tree) {}

AnalogInIO::~AnalogInIO() = default;
