#pragma once
// Adaptive partitions: time-critical work runs in one partition, everything
// else in a second, each with a guaranteed share of the processor.

#include <cstdint>
#include <string>

#include "std/StringView.h"

namespace aps {

// The partition's id, from the cache or the system (then cached); -1 when no
// partition has the name.
int partition_id(StringView name);
// Creates the partition unless it exists; an existing one keeps its budgets.
void create_partition(StringView name, std::uint16_t budget_percent, std::int16_t critical_budget_ms,
                      std::uint16_t parameter);
// Moves the calling thread into the partition; nothing when it does not exist.
void join_partition(StringView name);
// The calling thread's full name (std/platform/threads.h).
std::string thread_name();

// Tests that switch the simulated machine start from an empty cache; the
// program never calls it.
void forget_ids();

}  // namespace aps
