#pragma once
// A button standing for one file on the device. The browser puts the file by
// HTTP to `target` and then presses the IO; every pressed-event handler so
// finds the new file in place. The IO itself keeps the file's SHA-256 in
// `file_hash` (recomputed at start and at every press, on the root's general
// context) and offers a delete button, writable exactly while the upload is
// and guarded by a login (core/SessionAccess.h). `state` is the upload state shown to
// the user and `state_string` its plain-text mirror that the browser writes.

#include <string>

#include "core/ButtonIO.h"
#include "core/HashIO.h"
#include "core/StateIO.h"
#include "core/StringIO.h"

class UploadIO : public ButtonIO {
 public:
  explicit UploadIO(const VTree& tree);
  ~UploadIO() override;

  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  // The "x-upload" element with target, target_path, accept and state_path.
  HTML& renderInputHTML(HTML& element) const override;
  using ButtonIO::renderInputHTML;

  // The host path of the target, a device path resolved under the device
  // root; "" (logged) when it leaves the root, and when no target is set.
  std::string targetFile() const;
  // Removes the file at the target path when there is one.
  virtual void deleteFile();
  // Puts a whole received file (a temporary beside the target) in place of
  // the target file, as an upload does; false when it is refused (logged)
  // or cannot be renamed. A kind whose target only some files may replace
  // refuses the others here.
  virtual bool replaceTarget(const std::string& received, const std::string& target_file);
  // Queues the digest of the target file on the root's general context.
  void updateChecksum();

  ButtonIO delete_button;
  StringIO target;
  StringIO accept;
  StateIO<std::string> state;
  StringIO state_string;
  HashIO file_hash;
};
