#pragma once
// A callable held in place: the target lives in a fixed inline buffer of 32
// bytes with 8-byte alignment, reached through a table of operations, so that
// building, copying and calling one never allocates. Conditions and value
// getters that run in the control loop on every evaluation are held this way.
//
// A target that does not fit the buffer is refused when the program is
// compiled. A callable never installed (or moved from) does nothing when
// called: it returns a value-initialised result (0, false, an empty object).
//
// Threads: like std::function, one object must not be replaced on one thread
// while another calls it; the owner guards that.

#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

template <typename Signature>
class InPlaceFunction;

template <typename R, typename... Args>
class InPlaceFunction<R(Args...)> {
 public:
  static constexpr std::size_t kCapacity = 32;
  static constexpr std::size_t kAlignment = 8;

  InPlaceFunction() noexcept = default;
  InPlaceFunction(std::nullptr_t) noexcept {}

  template <typename F, typename Target = std::decay_t<F>,
            typename = std::enable_if_t<!std::is_same_v<Target, InPlaceFunction> &&
                                        std::is_invocable_r_v<R, Target&, Args...>>>
  InPlaceFunction(F&& target) {
    static_assert(sizeof(Target) <= kCapacity, "the callable does not fit the 32-byte buffer");
    static_assert(alignof(Target) <= kAlignment, "the callable needs more than 8-byte alignment");
    static_assert(std::is_copy_constructible_v<Target>, "the callable must be copyable");
    static_assert(std::is_nothrow_move_constructible_v<Target>, "the callable must move without throwing");
    ::new (static_cast<void*>(buffer_)) Target(std::forward<F>(target));
    ops_ = &kOps<Target>;
  }

  InPlaceFunction(const InPlaceFunction& other) : ops_(nullptr) {
    if (other.ops_) {
      other.ops_->copy(buffer_, other.buffer_);
      ops_ = other.ops_;
    }
  }

  InPlaceFunction(InPlaceFunction&& other) noexcept : ops_(nullptr) {
    if (other.ops_) {
      other.ops_->move(buffer_, other.buffer_);
      ops_ = other.ops_;
      other.reset();
    }
  }

  InPlaceFunction& operator=(const InPlaceFunction& other) {
    if (this != &other) {
      InPlaceFunction copy(other);
      *this = std::move(copy);
    }
    return *this;
  }

  InPlaceFunction& operator=(InPlaceFunction&& other) noexcept {
    if (this != &other) {
      reset();
      if (other.ops_) {
        other.ops_->move(buffer_, other.buffer_);
        ops_ = other.ops_;
        other.reset();
      }
    }
    return *this;
  }

  ~InPlaceFunction() { reset(); }

  R operator()(Args... args) const {
    if (!ops_) {
      if constexpr (std::is_void_v<R>) {
        return;
      } else {
        return R{};
      }
    }
    return ops_->call(buffer_, std::forward<Args>(args)...);
  }

  explicit operator bool() const noexcept { return ops_ != nullptr; }

  // Destroys the target; the callable does nothing from now on.
  void reset() noexcept {
    if (ops_) {
      ops_->destroy(buffer_);
      ops_ = nullptr;
    }
  }

 private:
  struct Ops {
    R (*call)(void*, Args&&...);
    void (*copy)(void* to, const void* from);
    void (*move)(void* to, void* from) noexcept;
    void (*destroy)(void*) noexcept;
  };

  template <typename Target>
  static constexpr Ops kOps{
      [](void* target, Args&&... args) -> R {
        return std::invoke(*static_cast<Target*>(target), std::forward<Args>(args)...);
      },
      [](void* to, const void* from) { ::new (to) Target(*static_cast<const Target*>(from)); },
      [](void* to, void* from) noexcept {
        ::new (to) Target(std::move(*static_cast<Target*>(from)));
      },
      [](void* target) noexcept { static_cast<Target*>(target)->~Target(); },
  };

  // Calling does not change which target is held, so a const callable calls
  // its target (which may keep state of its own).
  alignas(kAlignment) mutable unsigned char buffer_[kCapacity];
  const Ops* ops_ = nullptr;
};
