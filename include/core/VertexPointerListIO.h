#pragma once
// A list IO whose entries are node paths, kept resolved to the vertices of
// type T they name: the columns of a table, the subjects of a capture. A path
// is an alias, an absolute path from the top, or a path below the list's
// parent; one that names nothing of type T resolves to null, in place. The
// resolved list is rebuilt at the IO's initialised event and at every change
// of its value.
//
// Threads: rebuilt on the thread that changes the value, read by renderers
// on others; the list is guarded and handed out as a copy.

#include <mutex>
#include <string>
#include <vector>

#include "core/IO.h"

template <typename T>
class VertexPointerListIO : public IO<std::vector<std::string>> {
 public:
  explicit VertexPointerListIO(const VTree& tree);
  ~VertexPointerListIO() override;

  void resolve();
  // One entry per path, in order; null where the path names no T.
  std::vector<T*> resolved() const;

 private:
  mutable std::mutex mutex_;
  std::vector<T*> resolved_;
};

class IOBase;
extern template class VertexPointerListIO<IOBase>;
