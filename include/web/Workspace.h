#pragma once
// One workspace of the browser's top bar: the path of its layout file, whether
// it is in use, its place on the bar, and the default layout that the program
// writes to the file when it is missing or when the workspaces are reset.
//
// A workspace that is enabled when it starts registers with the root's
// workspace manager and leaves it when it stops.
//
// Threads: the default layout is set on the start pass and read by a reset on
// the thread that pressed it; a lock keeps the pointer whole between them.

#include <memory>
#include <mutex>

#include "core/DigitalIO.h"
#include "core/IO.h"
#include "core/Node.h"
#include "core/StringIO.h"
#include "web/WindowNode.h"

class Workspace : public Node {
 public:
  explicit Workspace(const VTree& tree);
  ~Workspace() override;

  // The folder that workspace files may be written to: their paths are
  // settings that a client can change, and a layout written over another of
  // the program's files would corrupt it.
  static constexpr const char* kFolder = "/root/config/workspaces";

  // The settings of an enabled workspace `name` of `owner`, its layout in
  // "<kFolder>/<name>.json", for the owner's constructor.
  static VTree tree(Vertex* owner, const char* name, const char* label, const char* icon);

  // Keeps the layout and writes the file when it is missing.
  void setDefaultLayout(std::shared_ptr<workspace::LayoutNode> layout);
  // Writes the layout file; unless forced, only when none exists.
  void write(bool force);

  void init3() override;
  void stop3() override;

  StringIO url;
  DigitalIO enabled;
  IO<int> order;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<workspace::LayoutNode> defaultLayout_;
  bool registered_ = false;
};
