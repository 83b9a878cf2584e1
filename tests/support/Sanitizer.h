#pragma once
// Whether the tests run under ThreadSanitizer, which slows the program about
// tenfold: a test that must keep pace with a stream in real time says so
// and is skipped there.

namespace test {

#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#else
inline constexpr bool kThreadSanitizer = false;
#endif

}  // namespace test
