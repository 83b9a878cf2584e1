#pragma once
// An upload IO for archives: a press unpacks the uploaded tar or tar.gz into
// the extraction directory (up to three attempts, on the root's general
// context), reports the progress in `decompress_state`, keeps the duration of
// the last attempt, and fires event 32 on the IO after a success. The
// extraction directory must lie strictly below the device's config folder
// (links and ".." resolved): a setting that points elsewhere, or at the config
// folder itself, is refused, so that an archive can be unpacked neither over
// the program or the system nor over the firmware key.

#include <string>

#include "core/AnalogIO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"
#include "core/UploadIO.h"

class ArchiveUploadIO : public UploadIO {
 public:
  explicit ArchiveUploadIO(const VTree& tree);
  ~ArchiveUploadIO() override;

  // The upload's deletion, then the state "deleted" 10 ms later.
  void deleteFile() override;
  // One extraction attempt; a failure queues the next one while retries last.
  virtual void decompress(int retries);

  // The host path of the extraction directory, or "" (logged) when the
  // setting does not lie strictly below the device's config folder.
  std::string extractionDir() const;

  StringIO target_extraction_path;
  StateIO<std::string> decompress_state;
  AnalogIO decompress_duration;
};
