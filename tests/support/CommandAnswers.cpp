/*
 * Installs a responder that compares each command line with the test's rules and answers it at
 * once, blocks the calling thread until the test releases it, or passes it to the earlier
 * responder. Rules and held lines sit in one shared block under one mutex, and its condition
 * variable announces both new held lines and releases. The responder owns a share of the block, so
 * a call still waking up can use it after the object is gone.
 */
#include "support/CommandAnswers.h"

#include <algorithm>

namespace test {

struct CommandAnswers::Shared {
  struct Rule {
    std::string part;
    bool hold;
    int status;
  };
  struct Held {
    std::string line;
    bool released = false;
    int status = 0;
  };
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<Rule> rules;
  std::deque<std::shared_ptr<Held>> held;
  bool closing = false;
};

CommandAnswers::CommandAnswers() : shared_(std::make_shared<Shared>()) {
  std::shared_ptr<Shared> shared = shared_;
  // The earlier responder is known only once set_responder returns, so the lambda captures a slot
  // that is filled afterwards.
  auto before = std::make_shared<host_commands::Responder>();
  previous_ = host_commands::set_responder([shared, before](StringView line, host_commands::Reply& reply) {
    std::unique_lock<std::mutex> lock(shared->mutex);
    const std::string text = line.str();
    // The first matching rule wins: after hold("wave "), a later answer("wave 1", 3) has no
    // effect.
    auto rule = std::find_if(shared->rules.begin(), shared->rules.end(),
                             [&](const Shared::Rule& r) { return text.find(r.part) != std::string::npos; });
    if (rule == shared->rules.end() || shared->closing) {
      // The earlier responder runs without the mutex, so a slow answer there does not stop the
      // test or other lines.
      lock.unlock();
      return *before ? (*before)(line, reply) : false;
    }
    if (!rule->hold) {
      reply.status = rule->status;
      return true;
    }
    // Shared with the queue, because release removes the entry there before this call wakes to
    // read its status.
    auto entry = std::make_shared<Shared::Held>();
    entry->line = text;
    shared->held.push_back(entry);
    shared->changed.notify_all();
    // Waiting gives up the mutex. Each release wakes all held calls, and each checks its own
    // entry.
    shared->changed.wait(lock, [&] { return entry->released; });
    reply.status = entry->status;
    return true;
  });
  *before = previous_;
}

CommandAnswers::~CommandAnswers() {
  host_commands::set_responder(previous_);
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Set after the earlier responder is back, for calls already inside the lambda: they pass on
  // instead of being held with nobody left to release them.
  shared_->closing = true;
  for (auto& entry : shared_->held) entry->released = true;
  shared_->held.clear();
  shared_->changed.notify_all();
}

void CommandAnswers::answer(const std::string& part, int status) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->rules.push_back({part, false, status});
}

void CommandAnswers::hold(const std::string& part) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  shared_->rules.push_back({part, true, 0});
}

std::vector<std::string> CommandAnswers::held() const {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  std::vector<std::string> out;
  for (const auto& entry : shared_->held) out.push_back(entry->line);
  return out;
}

bool CommandAnswers::waitHeld(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->held.size() >= count; });
}

bool CommandAnswers::release(int status) {
  std::lock_guard<std::mutex> lock(shared_->mutex);
  // Does not wait for a line to arrive; waitHeld comes first when the command starts on another
  // thread.
  if (shared_->held.empty()) return false;
  shared_->held.front()->status = status;
  shared_->held.front()->released = true;
  shared_->held.pop_front();
  shared_->changed.notify_all();
  return true;
}

}  // namespace test
