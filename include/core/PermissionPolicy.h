#pragma once
// A named permission policy: the IOs that name it in their "permissions"
// attribute may be written only while its write permit is granted. The
// interlocks placed under the write permit (the operation mode's, or the
// configuration's) decide when that is. The policy keeps the list of the IOs
// bound to it, refreshes their "writable" flag whenever the permit changes,
// and marks its hash of their values stale whenever one of them changes.
//
// Threads: IOs bind and unbind on the threads that start them or change
// their permissions, values change on any thread, the permit changes on the
// control loop or a session. The IO list has its own small lock; the IOs'
// writability is refreshed outside it.

#include <mutex>
#include <vector>

#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/PermitIO.h"

class IOBase;

class PermissionPolicy : public Component {
 public:
  explicit PermissionPolicy(const VTree& tree);
  ~PermissionPolicy() override;

  // The write permit is granted.
  bool isWritable() const override;

  // Appends the IO; the hash is stale.
  void addIO(IOBase& io);
  // Removes every occurrence of the IO; the hash is stale.
  void removeIO(IOBase& io);
  void markStale();
  // Refreshes the writability of every bound IO.
  void updateState();
  std::vector<IOBase*> ios() const;

 private:
  mutable std::mutex mutex_;
  std::vector<IOBase*> ios_;

 public:
  PermitIO write_permit;
  DigitalIO hash_stale;
};
