/*
 * Manages a folder of files: creates it and its static files, lists its contents and offers them
 * in a select box. Once the node is initialized, the folder is made, then the static files, then
 * the list, and the refresh button repeats only the last step. Paths are passed through
 * device::confined before the disk is touched, and an empty result from it means the step is
 * skipped. File names are checked so that they cannot climb out of the folder.
 */
#include "core/FileManager.h"

#include "core/member.h"
#include "formats/HTML.h"
#include "std/device.h"
#include "std/filesystem.h"
#include "std/logging.h"

namespace {

// A name that would leave the folder it is joined to.
bool file_manager_leaves_folder(const std::string& name) {
  // An absolute name is refused outright.
  if (!name.empty() && name[0] == '/') return true;
  std::size_t at = 0;
  while (at <= name.size()) {
    std::size_t slash = name.find('/', at);
    if (slash == std::string::npos) slash = name.size();
    // Only a whole part equal to ".." counts: "a/../b" and "a/.." are refused, while "..a" and
    // "a..b" pass.
    if (name.compare(at, slash - at, "..") == 0 && slash - at == 2) return true;
    at = slash + 1;
  }
  return false;
}

}  // namespace

// File names are appended to base_directory with no separator added, so its value must end with a
// slash, as the default does.
FileManager::FileManager(const VTree& tree)
    : Component(tree),
      context(member::tree(this, "context")),
      base_directory(member::tree(this, "base_directory", "Directory", "The base directory for this component.")
                         .set("value", "/root/config/")),
      file_list(member::tree(this, "file_list", "File List", "A list of all the files available in the base directory.")),
      static_files(member::tree(this, "static_files", "Static Files",
                                "A list of statically created files that can't be deleted.")),
      selected_file(member::tree(this, "selected_file", "Selected File", "The file currently selected.")),
      disabled_file_manager(member::tree(this, "disabled_file_manager", "Disabled File Manager",
                                         "The file manager currently disabled.")
                                .set("value", "false")),
      refresh_file_list_button(member::tree(this, "refresh_file_list_button", "Refresh",
                                            "Updates the file list to include and new or deleted files.")
                                   .set("icon", "refresh")) {
  get(EVENT_NODE_INITIALIZED).connect([this] { Node::post([this] { initialize(); }); });
  refresh_file_list_button.get(EVENT_IO_PRESSED).connect([this] { Node::post([this] { refreshFileList(); }); });
}

FileManager::~FileManager() = default;

// The order matters: files need the folder to exist, and the list is read last so that it includes
// files just created.
void FileManager::initialize() {
  ensureDirectory(base_directory.value.get());
  createStaticFiles();
  refreshFileList();
}

void FileManager::ensureDirectory(const std::string& path) {
  const std::string host = device::confined(path);
  if (host.empty()) return;
  if (!filesystem::is_directory(host)) filesystem::create_dir(host);
}

void FileManager::createFile(const std::string& name) {
  const std::string base = base_directory.value.get();
  if (file_manager_leaves_folder(name)) {
    LOG("Error: ", getPath(), " refuses the file name '", name, "': it must stay in ", base);
    return;
  }
  const std::string host = device::confined(base + name);
  if (host.empty()) return;
  // An existing file is left alone, so its contents survive a restart.
  if (!filesystem::exists(host)) filesystem::create_file(host);
}

void FileManager::createStaticFiles() {
  for (const std::string& name : static_files.value.get()) createFile(name);
}

// A folder that is missing or refused gives an empty list, which replaces the former one.
void FileManager::refreshFileList() {
  std::string host = device::confined(base_directory.value.get());
  std::vector<std::string> files;
  if (!host.empty() && filesystem::is_directory(host)) {
    if (host.back() != '/') host += '/';
    files = filesystem::read_dir_recursive(host);
  }
  // Set even when the same files are found, so that a refresh is always announced.
  file_list.value.setAlways(files);
}

// Returns an empty string for a refused name, which callers must tell from a path. With nothing
// selected the result is the folder itself.
std::string FileManager::selectedPath() const {
  const std::string selected = selected_file.value.get();
  // The selection comes from a page: it names a file of the folder or none.
  if (file_manager_leaves_folder(selected)) {
    LOG("Error: ", getPath(), " refuses the file name '", selected, "': it must stay in ", base_directory.value.get());
    return std::string();
  }
  return base_directory.value.get() + selected;
}

// Offers the names from the last refresh; it does not read the disk.
HTML& FileManager::renderFileSelect(HTML& element) const {
  HTML& wrapper = element.addDiv("bp5-html-select");
  HTML& select = wrapper.addChild("select")
                     .setAttribute("value", selected_file.value.get())
                     .setAttribute("data-path", selected_file.value.getPath())
                     .setAttribute("data-attr", "value")
                     .setEventAttribute("change", "api.change(this)");
  for (const std::string& file : file_list.value.get())
    select.addChild("option").setAttribute("value", file).setText(file);
  wrapper.addChild("span").addClass("bp5-icon bp5-icon-double-caret-vertical");
  return wrapper;
}
