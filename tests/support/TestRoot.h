#pragma once
// A root for tests of the object model: a component installed as the
// process's root, with the children that IOs and pages reach through it —
// "admin" (device type and permission manager), "expressions", and a
// "web_server" whose "js_file_manager" holds the script settings of the page
// skeleton. Posted functions, timers and jobs run at once on the caller's
// thread (posted functions on the general context's loop instead while
// `post_on_loop` is set); routines are kept for the test to run.

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/AdminManager.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/Context.h"
#include "core/ExpressionManager.h"
#include "core/RootServices.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"

namespace test {

class TestRoot : public Component, public RootServices {
 public:
  explicit TestRoot(const VTree& tree = VTree().set("name", "root"));
  ~TestRoot() override;

  void addRoutine(std::uint16_t period_ms, std::function<void()> routine, int priority) override;
  void post(std::function<void()> function) override;
  void setTimeout(std::uint64_t, std::function<void()> function) override { function(); }
  void queueJob(Job job) override { job(); }
  FilesWatcher* filesWatcher() override { return nullptr; }
  // A real loop on its own thread, started on first use: sequences run there.
  boost::asio::io_context* generalContext() override;
  TimeProfiler* timeProfiler() override { return nullptr; }
  void postMessage(StringView, StringView) override {}
  void readAllMessages() override {}
  void clearAllMessages() override {}
  // The admin's "mode", as the real root answers it: the mode interlocks
  // and the develop-mode checks read the same IO.
  bool operationMode(std::string& mode) const override;
  // A marker element, so that tests see the additions in a toolbar.
  HTML& renderToolbarAdditions(HTML& element) override;

  PermissionManager& permissions() { return admin.permission; }

  std::vector<std::function<void()>> routines;
  std::vector<std::uint16_t> routine_periods;
  std::vector<int> routine_priorities;
  Context async;
  // For code whose posted work must leave the thread that posted it.
  std::atomic<bool> post_on_loop{false};

  AdminManager admin;
  ExpressionManager expressions;
  Node web_server;
  Node js_file_manager;
  StringIO main_js;
  StringIO inline_js;
  SelectIO data_protocol;
  ButtonIO data_protocol_json;
  ButtonIO data_protocol_mpack;
};

}  // namespace test
