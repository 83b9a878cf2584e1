#include "core/Application.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace {

struct CommandQueue {
  std::mutex mutex;
  std::condition_variable posted;
  std::deque<std::string> commands;
};

CommandQueue& queue() {
  static CommandQueue q;
  return q;
}

}  // namespace

void Application::postCommand(StringView command) {
  {
    std::lock_guard<std::mutex> lock(queue().mutex);
    queue().commands.push_back(command.str());
  }
  queue().posted.notify_all();
}

bool Application::takeCommand(std::string& command, int wait_ms) {
  std::unique_lock<std::mutex> lock(queue().mutex);
  if (!queue().posted.wait_for(lock, std::chrono::milliseconds(wait_ms > 0 ? wait_ms : 0),
                               [] { return !queue().commands.empty(); }))
    return false;
  command = std::move(queue().commands.front());
  queue().commands.pop_front();
  return true;
}

std::vector<std::string> Application::pendingCommands() {
  std::lock_guard<std::mutex> lock(queue().mutex);
  return {queue().commands.begin(), queue().commands.end()};
}
