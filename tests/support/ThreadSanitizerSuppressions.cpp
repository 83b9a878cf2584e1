// Reports that ThreadSanitizer builds leave out of every test binary.
//
// The software renderer behind the OpenGL ES display tests, and the code
// generator it loads, are system libraries built without the sanitizer: they
// synchronise their own worker threads in ways the sanitizer cannot see, so
// their mutexes look racy or held for good. Our calls into them hold the
// component's lock, which the sanitizer does see.
//
// The packaged Channel Access library takes two of its own mutexes in one
// order when a context is made and in the other when it is destroyed, both on
// the context's thread; and the threads that end themselves by a detach (see
// ThreadSanitizerSelfDetach.cpp) look never joined.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() {
  // By module, not "called_from_lib": the display tests unload the driver,
  // which the sanitizer does not allow for a library named that way.
  return "race:swrast_dri.so\n"
         "race:libLLVM-15.so.1\n"
         "deadlock:swrast_dri.so\n"
         "deadlock:libLLVM-15.so.1\n"
         "deadlock:libCom.so\n"
         "thread:libCom.so\n";
}
#endif
