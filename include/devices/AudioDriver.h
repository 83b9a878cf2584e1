#pragma once
// Short sound files played through the AM335x's audio serial port. The node
// only starts the system's audio driver for the port and runs the system's
// wave player in the background, at most five files at a time.
//
// Threads: start and stop run on the board's start and stop passes, a
// playback on the caller's thread; each command ends on a thread of its own,
// so the started flag and the playback count are atomics, kept in a state that
// the commands share with the node.

#include <atomic>
#include <memory>

#include "core/AnalogIO.h"
#include "core/ButtonIO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "std/StringView.h"

class AudioDriver : public Node {
 public:
  static constexpr int kMaxPlaying = 5;
  // The driver's command line for the McASP, without the quiet suffix.
  static constexpr const char* kDriverCommand =
      "/sbin/io-audio -d mcasp-dm814x_tda19988 "
      "mcasp=0,clk_mode=master,sample_size=16,xprotocol=tdm_i2s,ahxclk=output:12288000,sample_rate=16000,"
      "x_serializer=value:2,slot_size=32,slot_num=2";

  explicit AudioDriver(const VTree& tree);
  ~AudioDriver() override;

  // Starts the driver in the background unless it has started.
  void startAudioDriver();
  // Ends every running driver process and waits for that.
  void stopAudioDriver();
  // Plays the file in the background; nothing for an empty path, an error
  // while five files play.
  void playAudioFile(const StringView& path, const double& volume);

  bool isStarted() const { return state_->started.load(); }
  int playing() const { return state_->playing.load(); }

  AnalogIO system_volume;
  StringIO play_audio_file;
  AnalogIO play_audio_volume;
  ButtonIO play_button;

 private:
  // Shared with the commands in flight, which may end after the node.
  struct State {
    std::atomic<bool> started{false};
    std::atomic<int> playing{0};
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
