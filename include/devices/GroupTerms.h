#pragma once
// The per-channel conversion terms of a many-channel board, value = code x
// scale - offset, computed four channels (one SIMD group) at a time: setting
// threads publish whole groups, the board's packet thread reads them.
//
// A group is published under its own sequence counter (odd while it is
// written); the packet thread copies a group into its working arrays only when
// the counter is even and the same before and after the copy, so a packet
// never combines two halves of one update, and never waits for a publisher. Publishers are serialised by a
// small lock that the packet thread never takes; the packet thread looks at
// the groups only when the generation counter says something was published.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

template <std::size_t N>
class GroupTerms {
  static_assert(N % 4 == 0);

 public:
  static constexpr std::size_t kGroups = N / 4;

  GroupTerms() {
    for (std::size_t i = 0; i < N; ++i) {
      scale_[i].store(1.0f, std::memory_order_relaxed);
      offset_[i].store(0.0f, std::memory_order_relaxed);
      working_scale_[i] = 1.0f;
    }
  }

  // Any thread; `scale` and `offset` hold the group's four channels.
  void publish(std::size_t group, const float* scale, const float* offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto& sequence = sequence_[group];
    sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (std::size_t k = 0; k < 4; ++k) {
      scale_[group * 4 + k].store(scale[k], std::memory_order_relaxed);
      offset_[group * 4 + k].store(offset[k], std::memory_order_relaxed);
    }
    sequence.store(sequence.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    generation_.fetch_add(1, std::memory_order_release);
  }

  // The boards' one form of the terms: scale = gain x unit and
  // offset = base + extra x gain, from per-channel atomic inputs.
  template <typename Inputs>
  void publishLinear(std::size_t group, float unit, const Inputs& gain, const Inputs& base, const Inputs& extra) {
    float scale[4], offset[4];
    for (std::size_t k = 0; k < 4; ++k) {
      const std::size_t c = group * 4 + k;
      const float g = gain[c].load(std::memory_order_relaxed);
      scale[k] = g * unit;
      offset[k] = base[c].load(std::memory_order_relaxed) + extra[c].load(std::memory_order_relaxed) * g;
    }
    publish(group, scale, offset);
  }

  float scale(std::size_t channel) const { return scale_[channel].load(std::memory_order_relaxed); }
  float offset(std::size_t channel) const { return offset_[channel].load(std::memory_order_relaxed); }

  // The packet thread: brings the working arrays up to date. A group whose
  // publisher was preempted mid-write keeps its previous (whole) terms for
  // this packet and is looked at again with the next one: the packet thread
  // never waits for a setting thread.
  void refresh() {
    const std::uint32_t generation = generation_.load(std::memory_order_acquire);
    if (generation == working_generation_) return;
    bool whole = true;
    for (std::size_t g = 0; g < kGroups; ++g) {
      float scale[4], offset[4];
      bool copied = false;
      for (int attempt = 0; attempt < 16 && !copied; ++attempt) {
        const std::uint32_t before = sequence_[g].load(std::memory_order_acquire);
        if (before & 1u) continue;
        for (std::size_t k = 0; k < 4; ++k) {
          scale[k] = scale_[g * 4 + k].load(std::memory_order_relaxed);
          offset[k] = offset_[g * 4 + k].load(std::memory_order_relaxed);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        copied = sequence_[g].load(std::memory_order_relaxed) == before;
      }
      if (!copied) {
        whole = false;
        continue;
      }
      std::memcpy(working_scale_ + g * 4, scale, sizeof scale);
      std::memcpy(working_offset_ + g * 4, offset, sizeof offset);
    }
    if (whole) working_generation_ = generation;
  }
  // The packet thread's copies, 16-byte aligned.
  const float* workingScale() const { return working_scale_; }
  const float* workingOffset() const { return working_offset_; }

 private:
  std::mutex mutex_;
  std::array<std::atomic<std::uint32_t>, kGroups> sequence_{};
  std::array<std::atomic<float>, N> scale_;
  std::array<std::atomic<float>, N> offset_;
  std::atomic<std::uint32_t> generation_{1};
  std::uint32_t working_generation_ = 0;
  alignas(16) float working_scale_[N] = {};
  alignas(16) float working_offset_[N] = {};
};
