#pragma once
// What the program asks the operating system about itself: the board it runs
// on, processor and system texts for the administration pages, the abilities
// it needs, and processes by command line or id.

#include <cstdint>
#include <string>

#include "std/platform/neutrino.h"

namespace process {

// Board kinds.
constexpr int kUnknownYet = 0, kAm335x = 1, kAm572x = 2, kOtherBoard = 4;

// Read once from the machine name and kept for the life of the process.
int board();
bool is_am335x();
bool is_am572x();
// Tests that switch the simulated machine make the kind be read again; the
// program never calls it.
void forget_board();

std::string machine();
std::string os_version();
std::string os_name();
std::string architecture();
std::string cpu_name();
std::uint32_t cpu_speed();  // MHz

// Allows the process-manager abilities the program needs; the status of the
// last call.
int set_abilities();

int own_pid();
// The id of the last process (in "/proc" listing order) whose command line
// contains the text, 0 when none does.
int pid(const char* text);
// The process manager's information block of a process; left as it was on failure.
void info(int pid, nto::procfs_info& block);

}  // namespace process
