#pragma once
// The web server's child "js_file_manager": the browser application's two
// script bundles ("/root/web/main.js.gz" and "/root/web/inline.js.gz") are
// copied to names that carry their checksum, and the pages load the copies
// ("main_js", "inline_js"), so that a browser's cached copy of an old bundle
// is never used for a new one while the copies stay cacheable. The copies
// are renewed at start and whenever a bundle file is written or moved into
// place. "data_protocol" keeps the browser application's choice of
// live-data form (the server follows whatever form a client asks for).
//
// Threads: the refreshes run on the starting thread, then on the files
// watcher's thread.

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/SelectIO.h"
#include "core/StringIO.h"

class JsFileManager : public Component {
 public:
  // Written after close, moved from, moved to, created, moved itself.
  static constexpr int kBundleEvents = 2504;

  explicit JsFileManager(const VTree& tree);
  ~JsFileManager() override;

  void registerWatchers();
  void refreshMainBundle();
  void refreshInlineBundle();

  StringIO main_js;
  StringIO inline_js;
  SelectIO data_protocol;
  ButtonIO data_protocol_json;
  ButtonIO data_protocol_mpack;

 private:
  // `kind` is "main" or "inline".
  void refreshBundle(const char* kind, StringIO& io);
};
