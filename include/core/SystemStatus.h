#pragma once
// Which processes load the controller: the node runs the process-load
// reporter "hogs -% <minimum_cpu>" as a child process, reads its reports line
// by line on its own thread ("hogs_command") and shows the first six
// processes of each report in process_status_1 to process_status_6 (pid,
// name, CPU share, memory use and share, as the reporter prints them).
//
// The node's context thread runs its timers: the reporter starts 1 s after
// initialisation (when enabled), and 2 s after a change of enabled or
// minimum_cpu, which first kills a running reporter. Stopping the tree kills
// it and joins the reader.
//
// hogs is one of the programs the command layer guards
// (std/platform/host_commands.h): where host commands are off, the line is
// logged and recorded there and a stand-in of our own that reports from /proc
// runs in its place, found through QVA_HOGS or else as "qva-hogs" beside the
// running program.

#include <atomic>
#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/ContextNode.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"

class SystemStatus : public ContextNode {
 public:
  class ProcessStatusNode : public Node {
   public:
    explicit ProcessStatusNode(const VTree& tree);
    ~ProcessStatusNode() override;
    using Node::renderSummaryHTML;
    HTML& renderSummaryHTML(HTML& element, StringView label) const override;
    // Empties the five values.
    void clear();

    StringIO pid;
    StringIO name;
    StringIO cpu_percentage;
    StringIO mem_percentage;
    StringIO mem_usage;
  };

  explicit SystemStatus(const VTree& tree);
  ~SystemStatus() override;

  // On the context thread: starts the reader unless one runs, else tries
  // again 2 s later.
  void startHogsThread();
  // One line of the reporter.
  void parseLine(const std::string& line);
  // The path of the stand-in reporter.
  static std::string standInPath();
  bool isReading() const { return running_.load(); }

  HTML& renderContentHTML(HTML& element) const override;

  IO<unsigned int> minimum_cpu;
  IO<unsigned int> out_process_count;
  ProcessStatusNode process_status_1;
  ProcessStatusNode process_status_2;
  ProcessStatusNode process_status_3;
  ProcessStatusNode process_status_4;
  ProcessStatusNode process_status_5;
  ProcessStatusNode process_status_6;

  struct Child;

 private:
  ProcessStatusNode* processNode(unsigned number);
  const ProcessStatusNode* processNode(unsigned number) const;
  void onInitialized();
  void restart();
  void onStopping();
  void killHogs();
  void armStart(unsigned delay_ms);
  void readHogs(unsigned minimum);
  void joinReader();

  boost::asio::steady_timer timer_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::mutex childMutex_;
  std::unique_ptr<Child> child_;
  bool cancelStart_ = false;  // under childMutex_
  std::mutex readerMutex_;
  std::thread reader_;
  // The line parser's state, on the reader thread: the row of the report
  // (0 before the first header) and the nodes the report filled (bit n).
  unsigned row_ = 0;
  unsigned filled_ = 0;
};
