#include "core/QNXChannel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include "std/logging.h"

QNXChannel::QNXChannel() {
  const int fd = ::eventfd(0, EFD_CLOEXEC);
  if (fd == -1) {
    LOG("Error: ", logging::errno_text(), " ", "Failed to create QNX channel");
    return;
  }
  channel_ = std::shared_ptr<const int>(new int(fd), [](const int* id) {
    ::close(*id);
    delete id;
  });
}
