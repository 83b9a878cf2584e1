// Preloaded into a Channel Access client (the packaged Python client) so that
// its circuits come from another loopback address: every IPv4 stream socket
// that the client connects without binding it first is bound to the address
// in QVA_SOURCE_ADDRESS (for example 127.0.0.2). The kernel picks 127.0.0.1
// as the source of every loopback connection otherwise, and the server tells
// hosts apart by the circuit's source address alone.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*connect_function)(int, const struct sockaddr*, socklen_t);

int connect(int fd, const struct sockaddr* address, socklen_t length) {
  static connect_function next = NULL;
  if (!next) next = (connect_function)dlsym(RTLD_NEXT, "connect");
  const char* source = getenv("QVA_SOURCE_ADDRESS");
  int type = 0;
  socklen_t type_length = sizeof type;
  if (source && address && address->sa_family == AF_INET &&
      getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_length) == 0 && type == SOCK_STREAM) {
    struct sockaddr_in bound;
    socklen_t bound_length = sizeof bound;
    memset(&bound, 0, sizeof bound);
    if (getsockname(fd, (struct sockaddr*)&bound, &bound_length) == 0 && bound.sin_port == 0) {
      struct sockaddr_in local;
      memset(&local, 0, sizeof local);
      local.sin_family = AF_INET;
      if (inet_pton(AF_INET, source, &local.sin_addr) == 1) bind(fd, (struct sockaddr*)&local, sizeof local);
    }
  }
  return next(fd, address, length);
}
