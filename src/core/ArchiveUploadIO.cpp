#include "core/ArchiveUploadIO.h"

#include <chrono>
#include <filesystem>

#include "core/member.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

// Sequences announce their completion with the same id.
// The whole decompressed content is held in memory: an archive that would
// exhaust it fails instead.
constexpr std::size_t kMaxArchiveBytes = std::size_t{1} << 30;

constexpr Events kCompleted = static_cast<Events>(32);

bool inside(const std::filesystem::path& dir, const std::filesystem::path& folder) {
  auto d = dir.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++d) {
    if (f->empty()) continue;  // the trailing separator of a folder
    if (d == dir.end() || *d != *f) return false;
  }
  return true;
}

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
  std::filesystem::path dir = std::filesystem::path(device::path(setting)).lexically_normal();
  std::filesystem::path config = std::filesystem::path(device::path("/root/config")).lexically_normal();
  if (setting.empty() || !inside(dir, config)) {
    LOG("Error: ", getPath(), " refuses the extraction path '", setting, "': it must lie under /root/config");
    return {};
  }
  return dir.string();
}

void ArchiveUploadIO::deleteFile() {
  UploadIO::deleteFile();
  Node::setTimeout(10, [this] { decompress_state.value.set("deleted"); });
}

void ArchiveUploadIO::decompress(int retries) {
  auto start = std::chrono::steady_clock::now();
  std::string dir = extractionDir();
  bool ok = false;
  if (!dir.empty() && filesystem::create_dir(dir)) ok = filesystem::untar_gz(target.value.get(), dir, kMaxArchiveBytes);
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
