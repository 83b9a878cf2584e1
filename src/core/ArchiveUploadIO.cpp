#include "core/ArchiveUploadIO.h"

#include <chrono>

#include "core/member.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

// Decompressed content beyond this is refused rather than filling the disk.
constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

// Sequences announce their completion with the same id.
constexpr Events kCompleted = static_cast<Events>(32);

// Extraction folders lie strictly below it, so that the files the program
// trusts there (the firmware key beside the settings) stay out of reach.
constexpr const char* kConfigFolder = "/root/config";

}  // namespace

ArchiveUploadIO::ArchiveUploadIO(const VTree& tree)
    : UploadIO(tree),
      target_extraction_path(
          member::tree(this, "target_extraction_path ", "Target Extraction Path", "full path of directory")
              .set("value", "/root/config/archive/")
              .set("permissions", "protected")
              .set("store", "config")),
      decompress_state(
          member::tree(this, "decompress_state", "Decompress State", "idle | decompressing | error | completed")
              .set("value", "idle")
              .set("readonly", "true")),
      decompress_duration(
          member::tree(this, "decompress_duration", "Decompress Duration").set("units", "ms").set("readonly", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    Node::post([this] {
      std::string dir = extractionDir();
      if (!dir.empty()) filesystem::create_dir(dir);
    });
  });
  get(EVENT_IO_PRESSED).connect([this] {
    Node::post([this] {
      decompress_state.value.set("decompressing");
      Node::post([this] { decompress(2); });
    });
  });
}

ArchiveUploadIO::~ArchiveUploadIO() = default;

std::string ArchiveUploadIO::extractionDir() const {
  std::string setting = target_extraction_path.value.get();
  std::string dir = device::confined(setting, kConfigFolder, false);
  if (dir.empty())
    LOG("Error: ", getPath(), " refuses the extraction path '", setting, "': it must lie under ", kConfigFolder);
  return dir;
}

void ArchiveUploadIO::deleteFile() {
  UploadIO::deleteFile();
  Node::setTimeout(10, [this] { decompress_state.value.set("deleted"); });
}

void ArchiveUploadIO::decompress(int retries) {
  auto start = std::chrono::steady_clock::now();
  std::string dir = extractionDir();
  bool ok = false;
  std::string archive = dir.empty() ? std::string() : targetFile();
  if (!archive.empty() && filesystem::create_dir(dir)) ok = filesystem::untar_gz(archive, dir, kMaxArchiveBytes);
  auto end = std::chrono::steady_clock::now();
  decompress_duration.value.set(std::chrono::duration<double, std::milli>(end - start).count());
  if (!ok && retries > 0) {
    Node::post([this, retries] { decompress(retries - 1); });
    return;
  }
  if (ok) {
    decompress_state.value.set("completed");
    emit(kCompleted);
  } else {
    decompress_state.value.set("error");
  }
}
