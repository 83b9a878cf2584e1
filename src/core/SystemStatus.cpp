#include "core/SystemStatus.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/process.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/member.h"
#include "formats/HTML.h"
#include "std/filesystem.h"
#include "std/logging.h"
#include "std/platform/host_commands.h"
#include "std/platform/threads.h"

namespace bp = boost::process;

struct SystemStatus::Child {
  bp::child process;
  bool ended = false;  // reaped by killHogs
};

namespace {

VTree process_status_tree(const VTree& tree, unsigned number) {
  char name[32];
  std::snprintf(name, sizeof(name), "process_status_%u", number);
  VTree copy(tree);
  copy.set("name", name);
  return copy;
}

VTree system_status_defaults(const VTree& tree) {
  return VTree()
      .set("enabled/label", "Enabled")
      .set("enabled/value", "true")
      .set("enabled/store", "config")
      .set("enabled/detail", "Enable/Disable operation of this component")
      .merge(tree);
}

std::vector<std::string> hogs_pieces(const std::string& line) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < line.size()) {
    std::size_t blank = line.find(' ', at);
    if (blank == std::string::npos) blank = line.size();
    if (blank > at) pieces.push_back(line.substr(at, blank - at));
    at = blank + 1;
  }
  return pieces;
}

}  // namespace

SystemStatus::ProcessStatusNode::ProcessStatusNode(const VTree& tree)
    : Node(tree),
      pid(member::tree(this, "pid", "Pid").set("readonly", "true")),
      name(member::tree(this, "name", "Name").set("readonly", "true")),
      cpu_percentage(member::tree(this, "cpu_percentage", "CPU Percentage").set("readonly", "true").set("units", "%")),
      mem_percentage(member::tree(this, "mem_percentage", "Mem Percentage").set("readonly", "true").set("units", "%")),
      mem_usage(member::tree(this, "mem_usage", "Mem Usage").set("readonly", "true").set("units", "Bytes")) {}

SystemStatus::ProcessStatusNode::~ProcessStatusNode() = default;

HTML& SystemStatus::ProcessStatusNode::renderSummaryHTML(HTML& element, StringView label) const {
  HTML& summary = Node::renderSummaryHTML(element, label);
  summary.addDiv("grow-1");
  name.renderInlineHTML(summary);
  cpu_percentage.renderInlineHTML(summary);
  return summary;
}

void SystemStatus::ProcessStatusNode::clear() {
  for (StringIO* io : {&pid, &name, &cpu_percentage, &mem_percentage, &mem_usage}) io->value.set("");
}

SystemStatus::SystemStatus(const VTree& tree)
    : ContextNode(system_status_defaults(tree)),
      minimum_cpu(member::tree(this, "minimum_cpu", "Minimum CPU", "Process consume below this threshold will be ignore")
                      .set("value", "5")),
      out_process_count(member::tree(this, "out_process_count", "Output Process Count",
                                     "Number of processes output by hogs command")
                            .set("value", "0")),
      process_status_1(process_status_tree(VTree(this), 1)),
      process_status_2(process_status_tree(VTree(this), 2)),
      process_status_3(process_status_tree(VTree(this), 3)),
      process_status_4(process_status_tree(VTree(this), 4)),
      process_status_5(process_status_tree(VTree(this), 5)),
      process_status_6(process_status_tree(VTree(this), 6)),
      timer_(ioContext()) {
  get(EVENT_NODE_INITIALIZED).connect([this] { onInitialized(); });
  get(EVENT_NODE_STOPPING).connect([this] { onStopping(); });
}

SystemStatus::~SystemStatus() {
  killHogs();
  joinReader();
  Context::stop();
  join();
}

SystemStatus::ProcessStatusNode* SystemStatus::processNode(unsigned number) {
  ProcessStatusNode* nodes[] = {&process_status_1, &process_status_2, &process_status_3,
                                &process_status_4, &process_status_5, &process_status_6};
  return number >= 1 && number <= 6 ? nodes[number - 1] : nullptr;
}

const SystemStatus::ProcessStatusNode* SystemStatus::processNode(unsigned number) const {
  return const_cast<SystemStatus*>(this)->processNode(number);
}

void SystemStatus::onInitialized() {
  enabled.get(EVENT_VALUE_CHANGED).connect([this] { restart(); });
  minimum_cpu.get(EVENT_VALUE_CHANGED).connect([this] { restart(); });
  if (enabled.isTrue()) boost::asio::post(ioContext(), [this] { armStart(1000); });
}

void SystemStatus::armStart(unsigned delay_ms) {
  timer_.expires_after(std::chrono::milliseconds(delay_ms));
  timer_.async_wait([this](const boost::system::error_code& ec) {
    if (!ec) startHogsThread();
  });
}

void SystemStatus::startHogsThread() {
  // A timer armed before the tree stopped finds the node on its way out.
  if (stopping_.load()) return;
  if (running_.load()) {
    armStart(2000);
    return;
  }
  joinReader();
  {
    std::lock_guard<std::mutex> lock(childMutex_);
    cancelStart_ = false;
  }
  std::lock_guard<std::mutex> lock(readerMutex_);
  if (stopping_.load()) return;
  running_.store(true);
  const unsigned minimum = minimum_cpu.value.get();
  reader_ = std::thread([this, minimum] { readHogs(minimum); });
}

void SystemStatus::restart() {
  if (running_.load()) killHogs();
  if (enabled.isTrue() && !stopping_.load()) boost::asio::post(ioContext(), [this] { armStart(2000); });
}

void SystemStatus::onStopping() {
  stopping_.store(true);
  killHogs();
  joinReader();
}

void SystemStatus::killHogs() {
  // SIGKILL, then waits for the end; the reader then reads to the end of the
  // pipe and finds the child gone. Reaped here rather than by the child
  // handle, whose own kill leaves the process a zombie.
  std::lock_guard<std::mutex> lock(childMutex_);
  if (!child_) {
    // A reader between its start and its child: it starts none.
    cancelStart_ = true;
    return;
  }
  if (child_->ended) return;
  std::error_code ec;
  if (!child_->process.running(ec) || ec) {
    child_->ended = true;
    return;
  }
  const pid_t pid = child_->process.id();
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  child_->process.detach();
  child_->ended = true;
}

void SystemStatus::joinReader() {
  std::lock_guard<std::mutex> lock(readerMutex_);
  if (reader_.joinable() && reader_.get_id() != std::this_thread::get_id()) reader_.join();
}

std::string SystemStatus::standInPath() {
  if (const char* configured = std::getenv("QVA_HOGS"); configured && *configured) return configured;
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof(self) - 1);
  const std::string program = n > 0 ? std::string(self, static_cast<std::size_t>(n)) : std::string();
  return filesystem::parent_path(program) + "/qva-hogs";
}

void SystemStatus::readHogs(unsigned minimum) {
  threads::set_name(threads::current_id(), "hogs_command");
  row_ = 0;
  filled_ = 0;
  const std::string number = std::to_string(minimum);
  const std::string line = "hogs -% " + number;
  // Where the command layer holds hogs back, the stand-in reports instead.
  const std::string program = host_commands::intercept(line) ? standInPath() : bp::search_path("hogs").string();
  bp::ipstream output;
  try {
    std::lock_guard<std::mutex> lock(childMutex_);
    if (cancelStart_ || stopping_.load()) {
      running_.store(false);
      return;
    }
    child_ = std::make_unique<Child>(Child{bp::child(bp::exe = program, bp::args = std::vector<std::string>{"-%", number},
                                                     bp::std_out > output, bp::std_err > bp::null,
                                                     bp::std_in < bp::null)});
  } catch (const std::exception& e) {
    LOG("Error: ", "Failed to start hogs (", program, "): ", e.what());
    running_.store(false);
    return;
  }
  std::string text;
  while (std::getline(output, text)) parseLine(text);
  // The pipe may end before the child does. It is reaped here under the
  // lock, never while killHogs holds it, so a kill cannot reach a pid that
  // was reaped and reused; nor does a child that closed its output and lives
  // on keep killHogs waiting for the lock.
  while (true) {
    {
      std::lock_guard<std::mutex> lock(childMutex_);
      std::error_code ec;
      if (child_->ended || !child_->process.running(ec) || ec) {
        child_.reset();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  running_.store(false);
}

void SystemStatus::parseLine(const std::string& line) {
  const std::vector<std::string> pieces = hogs_pieces(line);
  if (pieces.empty() || pieces[0] == "PID") {
    // The report before this header had row_ - 1 processes: show that
    // count, and empty exactly the nodes it did not fill (a short line
    // fills none), so no node shows a process of an older report.
    const unsigned count = row_ > 0 ? row_ - 1 : 0;
    out_process_count.value.set(count);
    for (unsigned n = 1; n <= 6; ++n)
      if (!(filled_ & (1u << n))) processNode(n)->clear();
    filled_ = 0;
    row_ = 1;
    return;
  }
  if (row_ == 0) {
    row_ = 1;
    return;
  }
  if (row_ <= 6 && pieces.size() >= 6) {
    ProcessStatusNode& node = *processNode(row_);
    node.pid.value.set(pieces[0]);
    node.name.value.set(pieces[1]);
    node.cpu_percentage.value.set(pieces[4]);
    node.mem_usage.value.set(pieces[5]);
    // A line without the share column leaves no share of an earlier process.
    node.mem_percentage.value.set(pieces.size() >= 7 ? pieces[6] : std::string());
    filled_ |= 1u << row_;
  }
  ++row_;
}

HTML& SystemStatus::renderContentHTML(HTML& element) const {
  Node::renderContentHTML(element);
  for (unsigned n = 1; n <= 6; ++n) processNode(n)->renderDetailsHTML(element);
  return element;
}
