#pragma once
// The controller's proxy of one slave instrument on a fiber-optic loop. It
// lives as a child of its FiberLoop, which puts it into the slot of its
// address, hands it every reply for that address and evaluates it once per
// cycle. The slave keeps a queue of requests whose head is the one in
// flight: sent when it reaches the head, again every 10 cycles while
// unanswered, and the slave is disconnected once it has been at the head for
// `message_retries` cycles. A disconnected slave is brought up again by the
// connection sequence (clear state, connect, device output, initiate); a
// running one exchanges a fast message whenever its queue is empty.
//
// Threads: evaluateState and handleReply run on the loop's cycle thread;
// the buttons queue requests from the threads that press them. The queue is
// guarded by a mutex that is not held while a reply handler runs, so that a
// handler (a connection step's completion) can queue the next request.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <boost/type_index.hpp>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/CounterIO.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "products/LowLevelFiberMessage.h"
#include "std/logging.h"

class FiberLoop;

class FiberSlave : public Component {
 public:
  using ReplyHandler = std::function<bool(const LowLevelFiberMessage&)>;
  using Completion = std::function<void()>;
  using Clock = std::chrono::steady_clock;

  struct Request {
    LowLevelFiberMessage message;
    ReplyHandler handler;
    std::uint32_t send_count = 0;
  };

  explicit FiberSlave(const VTree& tree);
  ~FiberSlave() override;

  // --- slave operations, in slot order ----------------------------------------
  virtual void attachToLoop();
  virtual void getErrorCode();
  virtual void identify();
  virtual void turnOffEcho(Completion completion);
  virtual void connect(Completion completion);
  virtual void initiate(Completion completion);
  virtual void clearState(Completion completion);
  virtual void reset(Completion completion);
  virtual void tryInitiate();
  virtual void tryClearState();
  virtual void tryReset();
  virtual void getDeviceOutput(Completion completion);
  virtual bool parseFastReply(const LowLevelFiberMessage& reply);
  virtual void buildFastMessage(LowLevelFiberMessage& message);
  // A reply from this slave's address, on the loop's cycle thread.
  virtual void handleReply(const LowLevelFiberMessage& message);
  virtual void clearQueue();
  virtual void disconnect();
  // Once per cycle of the loop, after its receive.
  virtual void evaluateState(FiberLoop& loop);
  virtual bool hasPendingOutputs();
  virtual void sendPendingOutputs();
  virtual HTML& renderStatus(HTML& element) const;
  virtual HTML& renderPlot(HTML& element) const;
  // The slave's block on its loop's page.
  virtual HTML& renderDetails(HTML& element) const;

  // Queues a high-level request: `payload` is a byte list or a packed
  // command record; the handler gets the reply read as `Reply` once it has
  // passed the checks of validity and length.
  template <typename Reply, typename Arg>
  void transmitHighLevelMessage(const Arg& payload, std::function<bool(const Reply&)> handler);
  void pushRequest(LowLevelFiberMessage message, ReplyHandler handler);
  void sendFastMessage();
  std::size_t queueSize() const;

  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;
  HTML& renderLinksHTML(HTML& element) const override;

  IO<int> status;
  IO<int> address;
  ButtonIO initiate_button;
  ButtonIO clear_state_button;
  ButtonIO reset_button;
  DigitalIO connected;
  InterlockIO disconnect_interlock;
  Component config;
  AnalogIO message_timeout;
  IO<unsigned int> message_retries;
  Component firmware;
  IO<int> board_id;
  IO<int> hardware_version;
  IO<int> pic_major_version;
  IO<int> pic_minor_version;
  IO<int> pic_letter_version;
  IO<int> fpga_major_version;
  IO<int> fpga_minor_version;
  IO<int> fpga_build_version;
  IO<int> io_input_length;
  IO<int> io_output_length;
  Component statistics;
  CounterIO disconnect_count;
  CounterIO slow_message_sent;
  CounterIO slow_message_received;
  CounterIO message_queue_size;
  AnalogIO fast_message_time;

 protected:
  std::uint8_t wireAddress() const { return static_cast<std::uint8_t>(address.value.get() & 0xFF); }
  std::string stateText() const;
  void setState(const char* text, const char* colour);

  Clock::time_point last_output_send_time_ = Clock::now();
  std::atomic<int> device_output_count_{0};
  Clock::time_point fast_send_time_ = Clock::now();

 private:
  template <typename Arg>
  static std::vector<std::uint8_t> payloadBytes(const Arg& payload);
  bool checkedReply(const LowLevelFiberMessage& m, std::size_t reply_size, const std::string& reply_name);

  mutable std::mutex queue_mutex_;
  std::deque<Request> queue_;
};

template <typename Arg>
std::vector<std::uint8_t> FiberSlave::payloadBytes(const Arg& payload) {
  if constexpr (std::is_same_v<Arg, std::vector<std::uint8_t>>) {
    return payload;
  } else {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&payload);
    return std::vector<std::uint8_t>(bytes, bytes + sizeof(Arg));
  }
}

template <typename Reply, typename Arg>
void FiberSlave::transmitHighLevelMessage(const Arg& payload, std::function<bool(const Reply&)> handler) {
  LowLevelFiberMessage message;
  message.address = wireAddress();
  message.data = payloadBytes(payload);
  slow_message_sent.add(1);
  const std::string name = boost::typeindex::type_id<Reply>().pretty_name();
  pushRequest(std::move(message), [this, handler = std::move(handler), name](const LowLevelFiberMessage& m) {
    if (!checkedReply(m, sizeof(Reply), name)) return false;
    if (!handler(m.read<Reply>())) {
      LOG("Error: ", "Message callback failed");
      return false;
    }
    slow_message_received.add(1);
    return true;
  });
}
