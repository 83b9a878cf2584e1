#include "support/TestRoot.h"

#include <boost/asio/post.hpp>

#include "formats/HTML.h"

namespace test {

namespace {

VTree child(Vertex* parent, const char* name) { return VTree(parent).set("name", name); }

}  // namespace

// Members are built in the order of their declaration, so a parent such as web_server must stay
// declared before the children that take its address.
TestRoot::TestRoot(const VTree& tree)
    : Component(tree),
      admin(child(this, "admin")),
      expressions(child(this, "expressions").set("hidden", "true")),
      web_server(child(this, "web_server")),
      js_file_manager(child(&web_server, "js_file_manager")),
      main_js(child(&js_file_manager, "main_js").set("value", "/root/web/main.js.gz")),
      inline_js(child(&js_file_manager, "inline_js").set("value", "/root/web/inline.js.gz")),
      data_protocol(child(&js_file_manager, "data_protocol").set("value", "data_protocol_json")),
      data_protocol_json(child(&data_protocol, "data_protocol_json").set("label", "json")),
      data_protocol_mpack(child(&data_protocol, "data_protocol_mpack").set("label", "mpack")) {
  // Comes last, when the children that others reach through the root exist.
  install();
}

TestRoot::~TestRoot() { uninstall(); }

void TestRoot::addRoutine(std::uint16_t period_ms, std::function<void()> routine, int priority) {
  // The three vectors share one index per routine and must grow together.
  routines.push_back(std::move(routine));
  routine_periods.push_back(period_ms);
  routine_priorities.push_back(priority);
}

void TestRoot::post(std::function<void()> function) {
  if (post_on_loop.load()) {
    boost::asio::post(*generalContext(), std::move(function));
  } else {
    function();
  }
}

bool TestRoot::operationMode(std::string& out) const {
  // An unset mode returns false and leaves the caller's string untouched.
  if (admin.mode.value.isUnset()) return false;
  out = admin.mode.value.get();
  return true;
}

HTML& TestRoot::renderToolbarAdditions(HTML& element) {
  element.addChild("x-root-additions");
  return element;
}

}  // namespace test

namespace test {

boost::asio::io_context* TestRoot::generalContext() {
  // The loop is set running before it is handed out, so that work posted to it gets done.
  async.runContext();
  return &async.ioContext();
}

}  // namespace test
