#pragma once
// A field holding one value of type T with the time stamp of its last change.
//
// Set rule. A field that has been set ignores a value equal to the one it
// holds (the type's own ==: a NaN always differs, 0.0 equals -0.0, texts and
// lists compare element by element). Otherwise it stores the value, stamps it
// with xtime::cached_ns and fires its changed event (6) on the setting thread
// before the set returns. An unset field accepts its first value, also the
// zero value. A set made while the cached clock still reads 0 leaves the field
// unset. Values read back from text, JSON or a Format go through the same rule.
//
// Types: bool, signed and unsigned char, short, unsigned short, int, unsigned
// int, unsigned long long, float, double, std::string and the vectors of
// std::string, bool, double, int and unsigned short. Nothing else is
// instantiated (there is no signed 64-bit field).
//
// Threads (see also core/FieldBase.h): scalar values live in atomics with a
// sequence counter, so a set is a compare and a few stores, and readers get
// value and time stamp as one pair without ever blocking the writer. Text and
// list values are guarded by a ValueLock held for the compare-and-assign and
// by readers for their copy; get() returns a copy, read() lends the value to a
// function under the lock. ownerValue() gives the text or list without the
// lock and is only for the thread that writes the field (or for values that
// no longer change, such as a node's name once the tree is built).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/FieldBase.h"
#include "core/ValueLock.h"
#include "std/StringView.h"
#include "std/xtime.h"

// The sixteen value types of fields, for explicit instantiations.
#define QVA_FIELD_TYPES(X)                                                                                   \
  X(bool)                                                                                                    \
  X(signed char)                                                                                             \
  X(unsigned char)                                                                                           \
  X(short)                                                                                                   \
  X(unsigned short)                                                                                          \
  X(int)                                                                                                     \
  X(unsigned int)                                                                                            \
  X(unsigned long long)                                                                                      \
  X(float)                                                                                                   \
  X(double)                                                                                                  \
  X(std::string)                                                                                             \
  X(std::vector<std::string>)                                                                                \
  X(std::vector<bool>)                                                                                       \
  X(std::vector<double>)                                                                                     \
  X(std::vector<int>)                                                                                        \
  X(std::vector<unsigned short>)

namespace field_detail {

template <typename T>
inline constexpr bool is_scalar_v = std::is_arithmetic_v<T>;

template <typename T, bool Scalar = is_scalar_v<T>>
class Storage;

// Scalars: value and time stamp in atomics, published under a sequence
// counter (odd while a set is under way) so that readers can take both as one
// pair. The release stores order the odd counter before the value and the
// value before the time stamp; a reader that sees any of them new sees the
// counter moved and tries again.
template <typename T>
class Storage<T, true> {
 public:
  bool store(const T& value, bool check, std::uint64_t now) {
    if (check && stamp_.load(std::memory_order_relaxed) != 0 && value_.load(std::memory_order_relaxed) == value)
      return false;
    sequence_.store(sequence_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    value_.store(value, std::memory_order_release);
    stamp_.store(now, std::memory_order_release);
    // Rounded up to even rather than start + 2: should two threads ever set
    // the field at once, the last of them still leaves the counter even, so
    // readers are not sent into their slow path for good.
    sequence_.store((sequence_.load(std::memory_order_relaxed) | 1u) + 1u, std::memory_order_release);
    return true;
  }

  T load() const { return value_.load(std::memory_order_acquire); }
  std::uint64_t stamp() const { return stamp_.load(std::memory_order_acquire); }
  T* address() {
    static_assert(sizeof(std::atomic<T>) == sizeof(T) && std::atomic<T>::is_always_lock_free);
    return reinterpret_cast<T*>(&value_);
  }

  template <typename F>
  decltype(auto) read(F&& function) const {
    const T value = load();
    return function(value);
  }

  // Calls function(value, stamp) with a consistent pair and returns the stamp.
  template <typename F>
  std::uint64_t readPair(F&& function) const {
    T value{};
    std::uint64_t stamp = 0;
    bool consistent = false;
    // A set takes a few stores, so a retry nearly always succeeds at once.
    // A writer preempted mid-set (a lower-priority thread on one core) is
    // let run by yielding, then by short sleeps, which a real-time reader of
    // higher priority needs; after about 100 ms the reader gives up waiting.
    for (int attempt = 0; attempt < 2064 && !consistent; ++attempt) {
      const std::uint32_t before = sequence_.load(std::memory_order_acquire);
      if ((before & 1u) == 0) {
        value = value_.load(std::memory_order_acquire);
        stamp = stamp_.load(std::memory_order_acquire);
        consistent = sequence_.load(std::memory_order_relaxed) == before;
      }
      if (consistent) break;
      if (attempt < 64)
        std::this_thread::yield();
      else
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    if (!consistent) {
      // The writer is stuck mid-set. The stamp first: the value is then never
      // older than it, so whoever remembers the stamp sees the change again.
      stamp = stamp_.load(std::memory_order_acquire);
      value = value_.load(std::memory_order_acquire);
    }
    function(static_cast<const T&>(value), stamp);
    return stamp;
  }

 private:
  // Stamp and counter first: a value of four bytes or less then fills the
  // counter's padding.
  std::atomic<std::uint64_t> stamp_{0};
  std::atomic<std::uint32_t> sequence_{0};
  std::atomic<T> value_{};
};

// Texts and lists: the value under a ValueLock; the time stamp is also an
// atomic so that change tests never take the lock.
template <typename T>
class Storage<T, false> {
 public:
  template <typename U>
  bool store(const U& value, bool check, std::uint64_t now) {
    std::lock_guard<ValueLock> guard(lock_);
    if constexpr (std::is_same_v<U, StringView>) {
      if (check && stamp_.load(std::memory_order_relaxed) != 0 && StringView(value_) == value) return false;
      value_.assign(value.data(), value.size());
    } else {
      if (check && stamp_.load(std::memory_order_relaxed) != 0 && value_ == value) return false;
      value_ = value;
    }
    stamp_.store(now, std::memory_order_release);
    return true;
  }

  T load() const {
    std::lock_guard<ValueLock> guard(lock_);
    return value_;
  }
  std::uint64_t stamp() const { return stamp_.load(std::memory_order_acquire); }

  template <typename F>
  decltype(auto) read(F&& function) const {
    std::lock_guard<ValueLock> guard(lock_);
    return function(static_cast<const T&>(value_));
  }

  template <typename F>
  std::uint64_t readPair(F&& function) const {
    std::lock_guard<ValueLock> guard(lock_);
    const std::uint64_t stamp = stamp_.load(std::memory_order_relaxed);
    function(static_cast<const T&>(value_), stamp);
    return stamp;
  }

  const T& unlocked() const { return value_; }

 private:
  mutable ValueLock lock_;
  T value_{};
  std::atomic<std::uint64_t> stamp_{0};
};

// Writes a value and its time stamp in the form of FieldBase::writeSample.
template <typename T>
void write_sample(std::string& out, FieldBase::SampleForm form, char separator, const T& value,
                  std::uint64_t stamp);

}  // namespace field_detail

template <typename T>
class Field : public FieldBase {
 public:
  using ValueType = T;
  static constexpr bool kScalar = field_detail::is_scalar_v<T>;

  Field();
  ~Field() override;

  // The set rule, without a history sample.
  void set(const T& value);
  void set(StringView text)
    requires std::is_same_v<T, std::string>;
  void set(const char* text)
    requires std::is_same_v<T, std::string>;

  // The value (the zero value while unset); a copy for texts and lists.
  // get(Events) stays the event lookup of the vertex.
  using FieldBase::get;
  T get() const { return storage_.load(); }
  // Calls function(const T&) with the value and returns what it returns; the
  // value cannot change meanwhile. Keep the function short: a text or list
  // writer of this field waits for it.
  template <typename F>
  decltype(auto) read(F&& function) const {
    return storage_.read(std::forward<F>(function));
  }
  // The text or list without the lock: only for the thread that writes the
  // field, or once nobody writes it any more.
  const T& ownerValue() const
    requires(!field_detail::is_scalar_v<T>)
  {
    return storage_.unlocked();
  }
  // Calls function(const T&, std::uint64_t stamp) with a value and the time
  // stamp that one set gave it; returns the stamp.
  template <typename F>
  std::uint64_t readPair(F&& function) const {
    return storage_.readPair(std::forward<F>(function));
  }
  // Sets the target IO's value to this field's value now and again on every
  // change of this field, on the thread that changed it, narrowed to the
  // target's value type (a double into a float IO); the disconnector ends
  // the following.
  template <typename Target>
  Disconnector pipe(Target& target) {
    using Into = typename std::remove_reference_t<decltype(target.value)>::ValueType;
    static_assert(std::is_convertible_v<T, Into>, "pipe into an IO of an unrelated type");
    target.value.set(static_cast<Into>(get()));
    return getOwn(EVENT_VALUE_CHANGED).connect([this, &target] { target.value.set(static_cast<Into>(get())); });
  }
  // Where the scalar lives, for a reader that binds a location once and reads
  // it at its own moments (the expression engine). The value is a lock-free
  // atomic of the same size, so such a reader must load it atomically
  // (std::atomic_ref), never plainly, while other threads may set it.
  T* liveAddress()
    requires field_detail::is_scalar_v<T>
  {
    return storage_.address();
  }

  // --- traits -----------------------------------------------------------------
  bool isBool() const override { return std::is_same_v<T, bool>; }
  bool isNumber() const override { return std::is_arithmetic_v<T>; }
  bool isFloatingPoint() const override { return std::is_floating_point_v<T>; }
  bool isDouble() const override { return std::is_same_v<T, double>; }
  bool isInteger() const override { return std::is_integral_v<T>; }
  bool isString() const override { return std::is_same_v<T, std::string>; }

  // --- Vertex operations ------------------------------------------------------
  void appendText(std::string& out) const override;
  // Numbers and booleans by x2x::from_string (text that does not parse keeps
  // what the reader leaves, for floating values the current value); texts
  // after x2x::unescape; lists cut at every ",". Stamps and notifies by the set
  // rule but never records a history sample.
  void setFromText(StringView text) override;
  void writeJSON(std::string& out) const override;
  void fromJSON(StringView json) override;
  void visitGet(Format& format) const override;
  void visitSet(Format& format) override;

  // --- FieldBase operations ---------------------------------------------------
  std::uint64_t timestamp() const override { return storage_.stamp(); }
  void writeTimestamp(std::string& out) const override;
  void formatValue(std::string& out, StringView format) const override;
  void writeTimestampJSON(std::string& out) const override;
  void writeTimestampMsgPack(std::string& out) const override;
  void writeMsgPack(std::string& out) const override;
  void getCell(std::uint32_t& cell) const override;
  std::uint64_t writeSample(std::string& out, SampleForm form, char separator = ',') const override;

 protected:
  // Stores by the set rule (check = false skips the equality test) without
  // notifying; true when stored, with the time stamp it was given.
  template <typename U>
  bool store(const U& value, bool check, std::uint64_t& stamp) {
    stamp = xtime::cached_ns.load(std::memory_order_relaxed);
    return storage_.store(value, check, stamp);
  }
  // The same with a stamp the caller gives (a sample clock's time).
  template <typename U>
  bool storeAt(const U& value, bool check, std::uint64_t stamp) {
    return storage_.store(value, check, stamp);
  }
  void notify() const { emitOwn(EVENT_VALUE_CHANGED); }
  // Runs after each change that set and the reading-back operations store,
  // before the subscribers: an attribute whose owner must follow its value
  // (an alias, a name, the writability inputs of an IO) does it here rather
  // than through a subscription of its own. The recording sets of
  // FieldBuffered do not call it.
  virtual void changed() {}

 private:
  field_detail::Storage<T> storage_;
};

#define QVA_FIELD_EXTERN(T) extern template class Field<T>;
QVA_FIELD_TYPES(QVA_FIELD_EXTERN)
#undef QVA_FIELD_EXTERN
