#pragma once
// A component that lists every file below a base directory, keeps a list of
// files that must always exist there (created empty when missing), and offers
// the list as a select bound to its selected_file. No element of the
// configuration makes one; a model's node may compose it.
//
// Paths are the base directory followed directly by a file name, so the base
// ends with "/". Static file names stay in the base directory: an absolute
// name or one with a ".." element is refused. Its work runs on the root's I/O
// service.

#include <string>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/ContextNode.h"
#include "core/DigitalIO.h"
#include "core/StringIO.h"
#include "core/VectorIO.h"

class FileManager : public Component {
 public:
  explicit FileManager(const VTree& tree);
  ~FileManager() override;

  // Makes the directory and the static files, then lists the files.
  void initialize();
  // file_list := every file below the base directory (notified even when
  // nothing changed).
  void refreshFileList();
  // Makes the device folder, with its missing parents, unless it is one.
  void ensureDirectory(const std::string& path);
  // Makes the empty file base_directory + name unless something is there.
  void createFile(const std::string& name);
  void createStaticFiles();
  // The device path base_directory + selected_file, or "" (logged) for a
  // selection that would leave the base directory.
  std::string selectedPath() const;
  HTML& renderFileSelect(HTML& element) const;

  ContextNode context;
  StringIO base_directory;
  StringVectorIO file_list;
  StringVectorIO static_files;
  StringIO selected_file;
  DigitalIO disabled_file_manager;
  ButtonIO refresh_file_list_button;
};
