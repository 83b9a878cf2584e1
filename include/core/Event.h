#pragma once
// Events: ordered lists of subscribers that a vertex, a configuration tree or
// any other emitter fires.
//
// Threads. Fields are set from the control loop, the contexts and the web
// sessions, and sessions subscribe and unsubscribe while that happens, so every
// operation of `Event<>` may be called from any thread at any time:
//  - `emit` takes a snapshot of the subscriber list under a short lock and
//    calls the subscribers outside it, on the emitting thread, in subscription
//    order. No allocation; with no subscribers at all it is one atomic load.
//  - A subscriber may connect or disconnect, itself or others, from inside an
//    emit of the same event. A subscription made during an emit is first called
//    by the next emit; a subscription removed during an emit is not called once
//    removed, also when its turn in the running emit has not come yet.
//  - After a disconnector returns, no new call of its subscriber starts. A call
//    that another thread had already started runs to its end: an owner that
//    disconnects in its destructor must not be fired concurrently by then.
//  - Subscribers of one emit run one after another; two threads emitting the
//    same event run its subscribers concurrently.
//
// A disconnector keeps no event alive: invoked after its event is gone, or a
// second time, it does nothing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

// Event ids. The object model fires the named ones; other subsystems fire
// further small ids of their own (Events(21) and the like); any emitter may
// carry any id.
enum Events : std::uint16_t {
  EVENT_VALUE_CHANGED = 6,
  EVENT_NODE_INITIALIZED = 16,
  EVENT_NODE_STOPPING = 17,
  EVENT_CONTEXT_THREAD_ENTERED = 18,  // on a context node, on its thread
  EVENT_CONTEXT_THREAD_EXITED = 19,
  EVENT_BUTTON_PRESSED = 20,  // fired on a ScreenGUI, not on a vertex
  EVENT_IO_PRESSED = 21,   // a button IO's value changed to true
  EVENT_IO_RELEASED = 22,  // a button IO's value changed to false
  EVENT_COMPONENT_EVALUATE = 44,
  EVENT_COMPONENT_EVALUATE_SLOW = 45,
  EVENT_COMPONENT_UPDATE_OUTPUTS = 46,
};

namespace event_detail {

// What a disconnector reaches of an event, whatever its argument types.
class StateBase {
 public:
  virtual ~StateBase() = default;
  virtual void remove(std::uint64_t id) = 0;
};

}  // namespace event_detail

// Removes exactly the subscription it was made for, once.
class Disconnector {
 public:
  Disconnector() = default;
  Disconnector(std::weak_ptr<event_detail::StateBase> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}

  void operator()() const {
    if (auto state = state_.lock()) state->remove(id_);
  }
  std::uint64_t id() const { return id_; }

 private:
  std::weak_ptr<event_detail::StateBase> state_;
  std::uint64_t id_ = 0;
};

template <typename... Args>
class Event {
 public:
  using Function = std::function<void(Args...)>;

  Event() : state_(std::make_shared<State>()) {}
  // Moving takes over the counter, the subscribers and their disconnectors.
  Event(Event&& other) noexcept : state_(std::move(other.state_)) {}
  Event& operator=(Event&& other) noexcept {
    state_ = std::move(other.state_);
    return *this;
  }
  // Copying subscriptions always draws new ids from the receiving event.
  Event(const Event& other) : Event() { appendCopies(other); }
  Event& operator=(const Event& other) {
    if (this != &other) *this = Event(other);
    return *this;
  }

  // Appends the callable with the next id (the first is 1).
  template <typename F>
  Disconnector connect(F&& function) {
    State& state = ensureState();
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::uint64_t id = ++state.counter;
    state.append(std::make_shared<Slot>(Function(std::forward<F>(function)), id));
    return Disconnector(state_, id);
  }

  // Calls every subscriber in order on this thread. An empty function object
  // among them raises std::bad_function_call to the caller; so does any other
  // exception of a subscriber, and the later subscribers are then not called.
  void emit(Args... args) const {
    const State* state = state_.get();
    if (!state || !state->any.load(std::memory_order_acquire)) return;
    std::shared_ptr<const List> list;
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      list = state->list;
    }
    if (!list) return;
    for (const auto& slot : *list) {
      if (slot->connected.load(std::memory_order_acquire)) slot->function(args...);
    }
  }

  // Appends a copy of every subscriber of `from`, in its order, with new ids.
  void appendCopies(const Event& from) {
    if (!from.state_ || &from == this) {
      if (&from == this) appendCopies(Event(from));
      return;
    }
    std::shared_ptr<const List> source;
    {
      std::lock_guard<std::mutex> lock(from.state_->mutex);
      source = from.state_->list;
    }
    if (!source) return;
    State& state = ensureState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (const auto& slot : *source) {
      if (!slot->connected.load(std::memory_order_acquire)) continue;
      state.append(std::make_shared<Slot>(slot->function, ++state.counter));
    }
  }

  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->list ? state_->list->size() : 0;
  }
  bool empty() const { return size() == 0; }
  // The last id drawn (0 before the first subscription).
  std::uint64_t counter() const { return state_ ? state_->counter.load(std::memory_order_relaxed) : 0; }
  // The ids of the subscribers, in order.
  std::vector<std::uint64_t> ids() const {
    std::vector<std::uint64_t> out;
    if (!state_) return out;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->list)
      for (const auto& slot : *state_->list) out.push_back(slot->id);
    return out;
  }

 private:
  struct Slot {
    Slot(Function f, std::uint64_t i) : function(std::move(f)), id(i) {}
    Function function;
    std::uint64_t id;
    std::atomic<bool> connected{true};
  };
  using List = std::vector<std::shared_ptr<Slot>>;

  // The list is replaced, never changed in place, so a running emit keeps
  // walking the snapshot it took while subscriptions come and go.
  struct State final : event_detail::StateBase {
    mutable std::mutex mutex;
    std::atomic<std::uint64_t> counter{0};
    std::atomic<bool> any{false};
    std::shared_ptr<const List> list;

    // Caller holds the mutex.
    void append(std::shared_ptr<Slot> slot) {
      auto next = std::make_shared<List>();
      if (list) {
        next->reserve(list->size() + 1);
        *next = *list;
      }
      next->push_back(std::move(slot));
      list = std::move(next);
      any.store(true, std::memory_order_release);
    }

    void remove(std::uint64_t id) override {
      std::lock_guard<std::mutex> lock(mutex);
      if (!list) return;
      for (std::size_t i = 0; i < list->size(); ++i) {
        if ((*list)[i]->id != id) continue;
        (*list)[i]->connected.store(false, std::memory_order_release);
        if (list->size() == 1) {
          list.reset();
          any.store(false, std::memory_order_release);
          return;
        }
        auto next = std::make_shared<List>();
        next->reserve(list->size() - 1);
        for (std::size_t j = 0; j < list->size(); ++j)
          if (j != i) next->push_back((*list)[j]);
        list = std::move(next);
        return;
      }
    }
  };

  // Only a moved-from event has no state; it gets a fresh one when reused.
  State& ensureState() {
    if (!state_) state_ = std::make_shared<State>();
    return *state_;
  }

  std::shared_ptr<State> state_;
};

// The events of one emitter, by id. Lookups are virtual so that a subclass can
// answer an id from another object (a typed IO answers its value-changed event
// from its value field). An event is created when it is first asked for (a
// subscription), so an emitter that nobody subscribes to holds one null
// pointer and firing it costs one atomic load. Safe across threads: lookups
// take no lock and may run while another thread creates an event; events are
// never removed, so a found event stays valid as long as the map.
class EventMap {
 public:
  EventMap() = default;
  virtual ~EventMap();
  // Copies carry copies of the subscribers, with new ids.
  EventMap(const EventMap& other) { appendCopies(other); }
  EventMap& operator=(const EventMap& other);

  virtual Event<>* find(Events id);
  virtual const Event<>* find(Events id) const;
  // The event of the id, through `find` first, created empty when absent.
  virtual Event<>& get(Events id);

  // Fires the event of the id when it exists; creates nothing.
  void emit(Events id) const {
    if (const Event<>* event = find(id)) event->emit();
  }

  // For every event of `from`: the event of that id here (created when absent)
  // receives copies of its subscribers with new ids.
  void appendCopies(const EventMap& from);

  // The ids held in this map itself, in no particular order.
  std::vector<Events> eventIds() const;

 protected:
  // The event held by this map itself, past any subclass's redirection.
  Event<>* findOwn(Events id) const {
    for (Entry* entry = head_.load(std::memory_order_acquire); entry; entry = entry->next)
      if (entry->id == id) return &entry->event;
    return nullptr;
  }
  Event<>& getOwn(Events id);
  void emitOwn(Events id) const {
    if (const Event<>* event = findOwn(id)) event->emit();
  }

 private:
  // A list, newest first: few emitters hold more than two or three events,
  // and an entry once published is never changed or freed before the map.
  struct Entry {
    explicit Entry(Events i) : id(i) {}
    Events id;
    Event<> event;
    Entry* next = nullptr;
  };
  void clear();

  std::atomic<Entry*> head_{nullptr};
};

// The base through which a vertex or a configuration tree owns its events.
template <typename Id>
class EventEmitter : public EventMap {};
