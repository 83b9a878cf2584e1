#include "web/JsFileManager.h"

#include <string>

#include "core/member.h"
#include "std/command.h"
#include "std/device.h"
#include "std/filesystem.h"

namespace {

VTree js_file_manager_defaults(const VTree& tree) { return VTree().set("label", "JS File Manager").merge(tree); }

const char* const kWebFolder = "/root/web";

}  // namespace

JsFileManager::JsFileManager(const VTree& tree)
    : Component(js_file_manager_defaults(tree)),
      main_js(member::tree(this, "main_js", nullptr, "main.js.gz with checksum file path")
                  .set("value", "/root/web/main.js.gz")),
      inline_js(member::tree(this, "inline_js", nullptr, "inline.js.gz with checksum file path")
                    .set("value", "/root/web/inline.js.gz")),
      data_protocol(member::tree(this, "data_protocol", nullptr,
                                 "data protocol used by browser to exchange data with qva device, possible values "
                                 "defined in SubscriptionProtocol")
                        .set("value", "data_protocol_json")
                        .set("store", "config")),
      data_protocol_json(member::tree(&data_protocol, "data_protocol_json", "json")),
      data_protocol_mpack(member::tree(&data_protocol, "data_protocol_mpack", "mpack")) {
  get(EVENT_NODE_INITIALIZED).connect([this] {
    refreshInlineBundle();
    refreshMainBundle();
    registerWatchers();
  });
}

JsFileManager::~JsFileManager() = default;

void JsFileManager::registerWatchers() {
  watchFile(device::path("/root/web/main.js.gz"), kBundleEvents, [this](std::uint32_t) { refreshMainBundle(); });
  watchFile(device::path("/root/web/inline.js.gz"), kBundleEvents, [this](std::uint32_t) { refreshInlineBundle(); });
}

void JsFileManager::refreshMainBundle() { refreshBundle("main", main_js); }

void JsFileManager::refreshInlineBundle() { refreshBundle("inline", inline_js); }

void JsFileManager::refreshBundle(const char* kind, StringIO& io) {
  const std::string folder = device::path(kWebFolder);
  const std::string bundle = Command::quote(folder + "/" + kind + ".js.gz");
  const std::string copy_prefix = "sym." + std::string(kind) + ".";
  const std::string path_file = folder + "/sym." + kind + ".sha.txt";

  // The old copies and the path file go first: a missing bundle leaves none.
  Command("rm -rf").arg(Command::quote(folder) + "/sym." + kind + "*").quiet().system();
  // The file holds the device path that the browser requests, not the host's.
  // A missing bundle is no error worth a line on the terminal.
  Command("checksum=$(shasum")
      .arg(bundle)
      .arg("2>/dev/null | cut -d ' ' -f 1) && [ -n \"$checksum\" ] && cp")
      .arg(bundle)
      .arg(Command::quote(folder + "/" + copy_prefix) + "${checksum}.js.gz && printf %s")
      .arg(Command::quote(std::string(kWebFolder) + "/" + copy_prefix) + "\"${checksum}\".js.gz >")
      .arg(Command::quote(path_file))
      .system();

  std::string text;
  if (filesystem::read_file(path_file, text) && text != io.value.get()) io.value.set(text);
}
