#pragma once
// The register block of the room control interface's controller in PRU
// shared RAM (at 0x108): for now the common controller header alone.

#include "products/controls/Controller.h"

using LKUControllerRegisters = ControllerRegisters;
