#pragma once
// A count of the changes of the object model that anything rendered from it
// could show: every stored change of a field's value (the setters of Field
// and FieldBuffered, the recording ones included) and every vertex that joins,
// leaves or is renamed among its parent's children. Whoever keeps something
// made from the tree (a rendered page) remembers the count read before it
// made it, and its copy is current while the count has not moved since.
//
// Threads: counted from any thread. A change is counted after it is stored,
// so a reader that read the count before it made its copy either saw the
// change while making it or sees the count move afterwards.

#include <atomic>
#include <cstdint>

namespace model_changes {

inline std::atomic<std::uint64_t> counted{0};

inline void note() { counted.fetch_add(1, std::memory_order_acq_rel); }

inline std::uint64_t count() { return counted.load(std::memory_order_acquire); }

}  // namespace model_changes
