#pragma once
// Beside the device-root confinement rule (std/device.h): a user's text made
// the name of one file in a folder, for files named after a record or a run.
//
//   const std::string path = "/root/reports/" + device::plain_file_name(nickname) + ".csv";
//   const std::string host = device::confined(path, "/root/reports");

#include <string>

#include "std/StringView.h"

namespace device {

// Every "/", backslash, NUL and control character becomes "_", as does a
// leading "."; an empty text gives "_". Every other character, blanks
// included, stays, so ordinary names are kept as they are.
std::string plain_file_name(StringView text);

}  // namespace device
