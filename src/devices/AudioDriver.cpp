#include "devices/AudioDriver.h"

#include "core/member.h"
#include "std/command.h"
#include "std/logging.h"
#include "std/platform/host_commands.h"
#include "std/x2x.h"

namespace {

// The player and the process lister are the device's own tools: on a PC
// they stay in the command layer's record.
const bool AudioDriver_guarded_tools = [] {
  host_commands::add_program("wave");
  host_commands::add_program("pidin");
  return true;
}();

VTree audio_defaults(const VTree& tree) {
  return VTree()
      .set("label", "Audio Driver")
      .set("detail", "The device driver which is used to play audio, through the hardware McASP.")
      .merge(tree);
}

VTree audio_setting(Vertex* owner, const char* name, const char* label, const char* detail, const char* value) {
  return member::tree(owner, name, label, detail).set("value", value).set("store", "config").set("permissions",
                                                                                                  "protected");
}

}  // namespace

AudioDriver::AudioDriver(const VTree& tree)
    : Node(audio_defaults(tree)),
      system_volume(audio_setting(this, "system_volume", "System Volume",
                                  "The volume scalar for all audio output, multiplied to get the final volume.", "50")
                        .set("units", "%")),
      play_audio_file(audio_setting(this, "play_audio_file", "Play Audio File", "The path to the audio file to play.",
                                    "/root/audio/beep.wav")),
      play_audio_volume(
          audio_setting(this, "play_audio_volume", "Play Audio Volume", "The volume of the audio file to play.", "100")
              .set("units", "%")),
      play_button([this] {
        VTree button = member::tree(this, "play_button", "Play Sound").set("icon", "play");
        button.events().get(EVENT_IO_PRESSED).connect(
            [this] { playAudioFile(play_audio_file.value.get(), play_audio_volume.value.get()); });
        return button;
      }()) {
  (void)AudioDriver_guarded_tools;
}

AudioDriver::~AudioDriver() = default;

void AudioDriver::startAudioDriver() {
  if (state_->started.load()) return;
  Command(kDriverCommand).quiet().run_async([state = state_](int status) {
    if (status != 0) {
      LOG("Error: ", logging::errno_text(), " Failed to initialize McASP audio driver");
      return;
    }
    state->started.store(true);
  });
}

void AudioDriver::stopAudioDriver() {
  Command("kill -9 $(pidin a | grep io-audio | grep -v grep | awk '{print $1}')").quiet().system();
  state_->started.store(false);
}

void AudioDriver::playAudioFile(const StringView& path, const double& volume) {
  if (path.empty()) return;
  // Counted before the check, so two callers cannot both take the fifth place.
  if (state_->playing.fetch_add(1) >= kMaxPlaying) {
    state_->playing.fetch_sub(1);
    LOG("Error: Too many audio files are playing");
    return;
  }
  std::string volume_text;
  x2x::to_string(volume, volume_text);
  const std::string file = path.str();
  // The path and the volume come from settings: each stays one shell word.
  Command("wave").arg("-p").wordArg(volume_text).wordArg(file).quiet().run_async([state = state_, file](int status) {
    if (status != 0) LOG("Error: ", logging::errno_text(), " Failed to play audio file: ", file);
    state->playing.fetch_sub(1);
  });
}
