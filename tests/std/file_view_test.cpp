// The real file view of a mount, on a server of the test's own: what the view
// does once its server has let the mount go while the view is still up (the
// moment between a server's detach and its view's unmount at every stop).

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "std/platform/file_view.h"
#include "std/platform/resmgr.h"
#include "support/DeviceRoot.h"
#include "support/WaitUntil.h"

namespace {

// The mount itself is a folder; no name below it exists.
int view_test_open(resmgr::resmgr_context_t* ctp, resmgr::io_open_t* msg, resmgr::iofunc_attr_t* handle, void* extra) {
  if (!msg->path.empty()) return ENOENT;
  return resmgr::iofunc_open_default(ctp, msg, handle, extra);
}

// A server of one folder on its own dispatch thread.
class FolderServer {
 public:
  explicit FolderServer(const char* path) : dispatch_(resmgr::dispatch_create()) {
    resmgr::iofunc_func_init(resmgr::_RESMGR_CONNECT_NFUNCS, &connect_, resmgr::_RESMGR_IO_NFUNCS, &io_);
    connect_.open = view_test_open;
    resmgr::iofunc_attr_init_sized(&attr_, S_IFDIR | 0555, nullptr, nullptr, sizeof(attr_));
    resmgr::resmgr_attr_t attach;
    id_ = resmgr::resmgr_attach(dispatch_, &attach, path, resmgr::_FTYPE_ANY, resmgr::_RESMGR_FLAG_DIR, &connect_,
                                &io_, &attr_);
    context_ = resmgr::dispatch_context_alloc(dispatch_);
    thread_ = std::thread([this] {
      while (resmgr::dispatch_context_t* next = resmgr::dispatch_block(context_)) resmgr::dispatch_handler(next);
    });
  }
  ~FolderServer() {
    resmgr::dispatch_unblock(context_);
    thread_.join();
    resmgr::dispatch_context_free(context_);
    detach();
    resmgr::dispatch_destroy(dispatch_);
  }
  bool attached() const { return id_ >= 0; }
  void detach() {
    if (id_ >= 0) resmgr::resmgr_detach(dispatch_, id_, 0);
    id_ = -1;
  }

 private:
  resmgr::dispatch_t* dispatch_;
  resmgr::resmgr_connect_funcs_t connect_;
  resmgr::resmgr_io_funcs_t io_;
  resmgr::iofunc_attr_t attr_;
  int id_ = -1;
  resmgr::dispatch_context_t* context_ = nullptr;
  std::thread thread_;
};

TEST(FileViewDetachTest, ViewOfADetachedMountRefusesInsteadOfServingItself) {
  test::DeviceRoot device;
  FolderServer server("/tv");
  ASSERT_TRUE(server.attached());
  auto view = std::make_unique<file_view::View>();
  if (!view->start("/tv")) GTEST_SKIP() << "/dev/fuse cannot be used here";
  const std::string host = device.path("/tv");
  struct stat before {};
  ASSERT_EQ(::stat(host.c_str(), &before), 0);
  EXPECT_TRUE(S_ISDIR(before.st_mode));

  server.detach();
  // Looked up through the view: the name below the mount is gone, and the
  // mount itself still shows as a folder. A view that sent these to the host
  // path under the device root would ask itself and never answer.
  auto errors = std::make_shared<std::atomic<int>>(-1);
  auto root_ok = std::make_shared<std::atomic<bool>>(false);
  std::thread looker([host, errors, root_ok] {
    struct stat s {};
    *root_ok = ::stat(host.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
    *errors = ::stat((host + "/x").c_str(), &s) == 0 ? 0 : errno;
  });
  const bool answered = test::wait_until([&] { return errors->load() != -1; }, std::chrono::seconds(10));
  if (!answered) {
    // The view waits on itself: leave it and its caller behind rather than
    // hang the suite; the process's exit ends the connection.
    looker.detach();
    (void)view.release();
    ::umount2(host.c_str(), MNT_DETACH);
    FAIL() << "the view did not answer after its mount was detached";
  }
  looker.join();
  EXPECT_TRUE(root_ok->load());
  EXPECT_EQ(errors->load(), ENOENT);
  view->stop();
  EXPECT_FALSE(view->isMounted());
}

}  // namespace
