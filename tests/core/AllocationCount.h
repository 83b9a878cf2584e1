#pragma once
// The core tests' count of allocations: this test program replaces the
// global allocation functions (allocation_count.cpp) so that a test can show
// that a stretch of code made none while other threads of the process go on.

namespace test {

// The allocations made so far by the calling thread.
long thread_allocations();

}  // namespace test
