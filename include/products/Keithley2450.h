#pragma once
// The client of the reference source meter of the calibrations: TSP command
// lines over a TCP connection. Its IOs mirror the instrument's source and
// measure settings; a change of one of them, or a press of an option, sends
// the matching line. After every connection it reads the instrument's
// configuration back and then keeps measure_readback current by asking for
// one reading after another; 6 s of silence make it reconnect.
//
// Replies are taken by lines: the received bytes are buffered and only whole
// lines (ended by a line feed) are handled, the rest waits for the next
// chunk, so a reading split across two chunks is read whole. The one
// exception is the instrument's greeting: in awaiting_first_reply any bytes
// count, since a banner may come without a line feed. A peer that sends 64 KiB
// without a line feed has its bytes dropped with an error line.
//
// Every line is sent only while enabled and connected; otherwise it is
// dropped. Calibration nodes own a client as their child "keithley" and
// drive it through its IOs only.
//
// Threads: the socket's thread delivers the replies, the poll service's
// thread runs the watch, IO handlers run on the setting thread, onEvaluate on
// the control loop. The client mutex serialises the reply buffer and its
// handling against disconnect's clearing.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/AddressIO.h"
#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/SelectIO.h"
#include "core/Service.h"
#include "core/TCPSocket.h"
#include "std/StringView.h"

class Keithley2450 : public Component {
 public:
  enum ReplyState : int {
    awaiting_first_reply = 0,
    reading = 1,
    awaiting_measure_config = 2,
    awaiting_source_config = 3,
  };
  // The silence after which the watch reconnects.
  static constexpr double kSilenceSeconds = 6.0;
  // The most bytes kept while waiting for a line feed.
  static constexpr std::size_t kReplyLimit = 64 * 1024;

  explicit Keithley2450(const VTree& tree);
  // Ends the socket's and the poll service's threads first: their handlers
  // reach the members.
  ~Keithley2450() override;

  // --- Component operations -----------------------------------------------------------
  void onEvaluate() override;
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using Component::renderSummaryHTML;
  HTML& renderDetailsHTML(HTML& element) const override;
  HTML& renderContentHTML(HTML& element) const override;
  HTML& renderSettingsHTML(HTML& element) const;

  // --- client operations --------------------------------------------------------------
  // The socket connects to ip and port (an ip that is no address raises).
  void connect();
  void disconnect();
  // Empties the send queue, then sends "reset()"; while reading, a reading
  // request it emptied out is sent again after it.
  void resetInstrument();
  void requestReading();
  // The guarded write of one line (a line feed appended); false when dropped.
  bool send(const std::string& line);
  void onSocketData(const TCPSocket::Bytes& bytes);
  void watchConnection();
  // Blocking waits, polling every 10 ms; false when the time runs out.
  bool waitConnected(std::uint32_t ms);
  bool waitSourceTolerance(std::uint32_t ms, double percent);

  // The setting of a ", "-separated reply that contains the key; the text
  // after the last "," is never examined. False when none does.
  static bool findSetting(const std::string& reply, StringView key, std::string& setting);
  // The number two characters after the setting's first "=" (0 when none).
  static double settingValue(const std::string& setting);
  // The leading decimal number of a text; 0 when it has none.
  static double leadingNumber(const std::string& text);
  // The selections and numbers of a configuration reply, then its delete line.
  void parseMeasureConfig(const std::string& reply);
  void parseSourceConfig(const std::string& reply);

  ReplyState replyState() const { return static_cast<ReplyState>(reply_state_.load()); }

 private:
  void onInitialized();
  void onEnabled();
  // Under the client mutex.
  void handleReply();
  void handleLine(const std::string& line);
  void sendLimit();
  // The line of the selection's selected option (none for a value that names
  // no option), and the units a function's option gives.
  void sendSelection(const SelectIO& select);
  static void setUnits(IOBase& io, const char* units);

  std::mutex client_mutex_;
  std::string reply_buffer_;  // under client_mutex_
  std::atomic<int> reply_state_{awaiting_first_reply};

 public:
  TCPSocket socket;
  DigitalIO enabled;
  AddressIO ip;
  IO<int> port;
  Service poll;
  SelectIO measure_mode;
  ButtonIO measure_current;
  ButtonIO measure_voltage;
  SelectIO measure_autorange;
  ButtonIO measure_autorange_off;
  ButtonIO measure_autorange_on;
  AnalogIO measure_readback;
  AnalogIO source_value;
  SelectIO source_mode;
  ButtonIO source_current;
  ButtonIO source_voltage;
  SelectIO source_autorange;
  ButtonIO source_autorange_off;
  ButtonIO source_autorange_on;
  AnalogIO source_limit;
  DigitalIO high_capacitance;
  SelectIO terminal;
  ButtonIO terminal_front;
  ButtonIO terminal_rear;
  SelectIO output;
  ButtonIO output_off;
  ButtonIO output_on;
  ButtonIO reset_button;
};
