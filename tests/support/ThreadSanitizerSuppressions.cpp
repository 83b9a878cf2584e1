// Reports that ThreadSanitizer builds leave out of every test binary.
//
// The software renderer behind the OpenGL ES display tests is a system
// library built without the sanitizer: it synchronises its own worker
// threads in ways the sanitizer cannot see, so its mutexes look racy. Our
// calls into it hold the component's lock, which the sanitizer does see.
#if defined(__SANITIZE_THREAD__)
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:swrast_dri.so\n"; }
#endif
