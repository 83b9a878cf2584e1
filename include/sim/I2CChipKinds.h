#pragma once
// The section "chips" of "sim/machine.json": the chip models that `make run`
// puts on the simulated buses, per bus path, each by kind and 7-bit address
// with the kind's own initial state:
//
//   "chips": {
//     "/dev/i2c2": [
//       {"kind": "register_file", "address": 72, "size": 256,
//        "bytes": {"0x10": [1, 2, 3]}}
//     ]
//   }
//
// Kinds and their own keys:
//   "register_file"  "size" (256), "address_bytes" (1), "bytes" {register: [..]}
//   "eeprom"         none; the content is kept under the root's "sim" folder
//   "pcf8574", "pcf8575", "pca9536"  "levels": the external pin levels, bit i pin i
//   "pca9545"        "ports": {"0".."3": [chips behind that port]}
//   "si5351"         "status": the device status register
//   "tas2505", "pca9634", "ft5x26", "us2066"  none
//   "ad5696"         "name": its name in the analog world (bus path/address)
//   "ad5593r"        "name" as above, "external_reference" (V), "inputs":
//                    the levels of unwired pins, pin 0 first
//   "bme280"         "temperature", "pressure" (Pa), "humidity", "id",
//                    "stuck_update", "skip_temperature"
//   "bq76905"        "words": {command: value}
//   "bq34z100"       "name" as for "ad5696", "voltage" (mV), "current" (mA),
//                    "voltage_noise" (mV), "current_noise" (mA)
//
// Each chip model adds its kind to the table in I2CChipKinds.cpp. An entry
// that cannot be taken (unknown kind or bus, bad address, a value of the
// wrong type) logs one "Error: " line and is skipped; the others still go on.

#include <string>
#include <vector>

namespace sim {

class Machine;

// Attaches the chips the document's section names to the machine's buses.
void attach_configured_chips(Machine& machine, const std::string& document);

// The kinds the section knows, in name order.
std::vector<std::string> i2c_chip_kinds();

}  // namespace sim
