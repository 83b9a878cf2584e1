// The packaged Channel Access library ends a connection by letting the
// connection's receiving thread join itself, which its thread layer turns into
// a detach of the calling thread. The sanitizer's runtime has lost that
// thread's handle by then and stops the whole process in a check of its own
// (a six-line program on the library alone shows it). Such a detach, and only
// one made by that library, goes straight to the C library: the sanitizer then
// counts the thread as never joined, which the suppressions leave out of its
// leak report.
#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <pthread.h>

#include <cstring>

namespace {

using Detach = int (*)(pthread_t);

bool calledFromThreadLibrary(void* caller) {
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr && std::strstr(info.dli_fname, "libCom.so") != nullptr;
}

}  // namespace

extern "C" int pthread_detach(pthread_t thread) noexcept {
  static const auto sanitizer = reinterpret_cast<Detach>(dlsym(RTLD_NEXT, "pthread_detach"));
  static const auto library =
      reinterpret_cast<Detach>(dlvsym(dlopen("libc.so.6", RTLD_NOW | RTLD_NOLOAD), "pthread_detach", "GLIBC_2.34"));
  if (pthread_equal(thread, pthread_self()) != 0 && calledFromThreadLibrary(__builtin_return_address(0))) {
    return library(thread);
  }
  return sanitizer(thread);
}
#endif
