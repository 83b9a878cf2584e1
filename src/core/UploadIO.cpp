/*
 * Offers a file upload to one target path, together with a button that deletes the file and a
 * digest of its content. Deleting and hashing are posted through Node::post instead of running
 * inside the event handlers. Both find the file through targetFile(), where an empty path stands
 * for no usable target. state and state_string are linked in both directions, and the upload
 * element is given the path of the text node.
 */
#include "core/UploadIO.h"

#include <sys/stat.h>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

NodeFactory::Registration<UploadIO> upload_io_registration("upload_io");

VTree upload_defaults(const VTree& tree) { return VTree().set("icon", "cloud-upload").merge(tree); }

// lstat examines a link itself, so a link whose destination is gone still counts as existing and
// can be deleted.
bool file_exists(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

UploadIO::UploadIO(const VTree& tree)
    : ButtonIO(upload_defaults(tree)),
      delete_button([this] {
        VTree t = member::tree(this, "delete_button", "Delete File", "Deletes the uploaded file on the device.")
                      .set("icon", "trash")
                      .set("color", "red")
                      .set("confirm/value", "true");
        t.events().get(EVENT_IO_PRESSED).connect([this] { Node::post([this] { deleteFile(); }); });
        return t;
      }()),
      target(member::tree(this, "target", "Target", "Target path for the uploaded file.").set("readonly", "true")),
      accept(member::tree(this, "accept", "Accept", "Types of files accepted by this IO.")
                 .set("value", "*")
                 .set("readonly", "true")),
      state([this] {
        VTree t = member::tree(this, "state", "State", "The state of updating firmware.")
                      .set("value", "ready")
                      .set("color", "green")
                      .set("hidden", "true");
        // Passes a new state on to the text node, whose handler picks the colour.
        t.events().get(EVENT_VALUE_CHANGED).connect([this] { state_string.value.set(state.value.get()); });
        return t;
      }()),
      state_string([this] {
        VTree t = member::tree(this, "state_string").set("value", "ready").set("hidden", "true");
        t.events().get(EVENT_VALUE_CHANGED).connect([this] {
          std::string text = state_string.value.get();
          // Only these two texts flow back into state. Another one, say "uploading", stays in
          // state_string and leaves state and its colour as they were.
          if (text == "fail") {
            state.value.set(text);
            state.color.set("red");
          } else if (text == "ready") {
            state.value.set(text);
            state.color.set("green");
          }
        });
        return t;
      }()),
      file_hash(member::tree(this, "file_hash", "File Hash",
                             "A SHA256 hash of the currently uploaded file encoded into a hex string.")
                    .set("readonly", "true")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { updateChecksum(); });
  get(EVENT_IO_PRESSED).connect([this] { updateChecksum(); });
  // Deleting is writing the file: where the upload is refused (read-only, a
  // revoked policy), so is its delete button, and a login guards it.
  writable.get(EVENT_VALUE_CHANGED).connect([this] { delete_button.readonly.set(!writable.get()); });
  delete_button.requireLogin();
}

UploadIO::~UploadIO() = default;

// Calls IOBase directly, so whatever ButtonIO draws is not used for the preview.
HTML& UploadIO::renderPreviewHTML(HTML& element) const { return IOBase::renderPreviewHTML(element); }

HTML& UploadIO::renderInlineHTML(HTML& element) const { return renderInputHTML(element); }

HTML& UploadIO::renderFormGroupHTML(HTML& element, StringView label) const {
  return IOBase::renderFormGroupHTML(element, label);
}

HTML& UploadIO::renderInputHTML(HTML& element) const {
  HTML& upload = element.addChild("x-upload");
  upload.setAttribute("style", "display: flex; min-height: 30px;");
  upload.setAttribute("target", target.value.get());
  // Besides the values, the element receives the paths of the target and state_string nodes, so it
  // can refer to the nodes themselves.
  upload.setAttribute("target_path", target.getPath());
  upload.setAttribute("accept", accept.value.get());
  upload.setAttribute("state_path", state_string.value.getPath());
  renderFieldAttributes(upload);
  return upload;
}

// Resolved anew at each call, so a changed target takes effect with the next deletion or digest.
std::string UploadIO::targetFile() const {
  const std::string setting = target.value.get();
  return setting.empty() ? std::string() : device::confined(setting);
}

// An empty path fails the existence test, so nothing is removed for an unset or refused target.
void UploadIO::deleteFile() {
  std::string path = targetFile();
  if (file_exists(path)) filesystem::remove(path);
}

// Leaves file_hash alone; the next press event or an explicit updateChecksum() brings it up to
// date.
bool UploadIO::replaceTarget(const std::string& received, const std::string& target_file) {
  return filesystem::rename(received, target_file);
}

// The target is read when the posted task runs, so a change made while it was queued is already
// taken into account.
void UploadIO::updateChecksum() {
  Node::post([this] {
    // A refused target has no digest: that of nothing.
    std::string path = targetFile();
    file_hash.setDigestOfFile(path);
  });
}
