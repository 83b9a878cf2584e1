#pragma once
// Requests of one client straight through the request model: open an
// attribute with the library's default open, then read, write, seek, stat and
// close its descriptor through the shared API-file handlers, as a served
// mount's dispatch would.

#include <cstring>
#include <string>

#include "core/api/APIManager.h"
#include "std/platform/resmgr.h"

namespace test {

class ApiClient {
 public:
  explicit ApiClient(resmgr::client_info credentials = {0, 0}) : credentials_(credentials) {}

  // The status of the default open; the descriptor in `out`.
  int open(FileAttr* attr, std::int32_t ioflag, ocb** out) {
    attr->mount = &api_mount();
    resmgr::resmgr_context_t ctp;
    ctp.info = credentials_;
    resmgr::io_open_t msg;
    msg.ioflag = ioflag;
    const int status = resmgr::iofunc_open_default(&ctp, &msg, attr, nullptr);
    *out = ctp.bound_ocb;
    return status;
  }

  // The bytes read; the reply's status (or -errno) in `status`.
  std::string read(ocb* o, int nbytes, long* status = nullptr, std::uint32_t xtype = 0) {
    resmgr::resmgr_context_t ctp;
    ctp.info = credentials_;
    resmgr::io_read_t msg;
    msg.i.nbytes = nbytes;
    msg.i.xtype = xtype;
    std::string data;
    const long result = resmgr::collect_reply(&ctp, api_read(&ctp, &msg, o), data);
    if (status) *status = result;
    return data;
  }

  std::string readAll(ocb* o) {
    std::string all;
    while (true) {
      long status = 0;
      std::string part = read(o, 7, &status);
      if (status <= 0 || part.empty()) return all;
      all += part;
    }
  }

  long write(ocb* o, const std::string& text, std::uint32_t xtype = 0) {
    resmgr::io_write_t header;
    header.i.nbytes = static_cast<std::int32_t>(text.size());
    header.i.xtype = xtype;
    std::string message(sizeof(header), '\0');
    std::memcpy(message.data(), &header, sizeof(header));
    message += text;
    resmgr::resmgr_context_t ctp;
    ctp.info = credentials_;
    ctp.msg = message.data();
    ctp.msg_size = message.size();
    resmgr::io_write_t msg = header;
    std::string data;
    return resmgr::collect_reply(&ctp, api_write(&ctp, &msg, o), data);
  }

  void seek(ocb* o, std::int64_t offset) {
    resmgr::resmgr_context_t ctp;
    resmgr::io_lseek_t msg;
    msg.offset = offset;
    msg.whence = SEEK_SET;
    resmgr::iofunc_lseek_default(&ctp, &msg, o);
  }

  resmgr::stat_t stat(ocb* o) {
    resmgr::resmgr_context_t ctp;
    resmgr::io_stat_t msg;
    api_stat(&ctp, &msg, o);
    return msg.o;
  }

  void close(ocb* o) {
    resmgr::resmgr_context_t ctp;
    resmgr::iofunc_close_ocb_default(&ctp, nullptr, o);
  }

 private:
  resmgr::client_info credentials_;
};

}  // namespace test
