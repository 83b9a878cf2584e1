#pragma once
// A named permission policy: the IOs that name it in their "permissions"
// attribute may be written only while its write permit is granted. The
// interlocks placed under the write permit (the operation mode's, or the
// configuration's) decide when that is. The policy keeps the list of the IOs
// bound to it, refreshes their "writable" flag whenever the permit changes,
// and keeps a SHA-256 hash over their values that an authorised user can
// record as validated: any later change shows as an unvalidated configuration
// until the values are back.
//
// Hash input: for every bound IO in binding order, the decimal length of its
// value's text, ":" and the text, so that (1, 23) and (12, 3) differ. Value
// changes only mark the hash stale (and drop "hash_validated" at once); the
// digest is computed by the manager's routine, at most once a second.
//
// State: "mutable" (gold) while the permit is granted and the hash is not
// validated, "immutable" (gray) while revoked, "mutable_valid" and
// "immutable_valid" (green) with a validated hash.
//
// Threads: IOs bind and unbind on the threads that start them or change
// their permissions, values change on any thread, the permit changes on the
// control loop or a session, and the hash is computed on the routine's
// thread. The IO list has its own small lock; the IOs' writability is
// refreshed and their values are read outside it, each value through its
// field's own race-free reader. "hash_stale" is cleared before the values are
// read, so a change during the computation is hashed by the next run.
//
// An IO is unbound when it is destroyed; a policy destroyed first is not
// touched by its IOs afterwards.

#include <mutex>
#include <string>
#include <vector>

#include "core/ButtonIO.h"
#include "core/Component.h"
#include "core/DigitalIO.h"
#include "core/HashIO.h"
#include "core/PermitIO.h"

class IOBase;

class PermissionPolicy : public Component {
 public:
  explicit PermissionPolicy(const VTree& tree);
  ~PermissionPolicy() override;

  // The write permit is granted.
  bool isWritable() const override;
  // Why the permit is revoked, for a refused write: the policy and the
  // labels of the interlocks in fault (the operation mode's, a controller's).
  std::string closedReason() const;

  // Appends the IO; the hash is stale.
  void addIO(IOBase& io);
  // Removes every occurrence of the IO; the hash is stale.
  void removeIO(IOBase& io);
  // For a destroyed IO: removeIO on `policy` when the IO is bound there and
  // the policy still exists.
  static void releaseIO(PermissionPolicy* policy, IOBase& io);
  void markStale();
  // Recomputes "current_hash" when stale; the hash is no longer stale.
  void updateHash();
  // While writable: the current hash becomes the validated one.
  void validate();
  // "hash_validated" := the validated hash is set and equals the current one.
  void refreshValidated();
  // The state and its colour, the validate button's access, and the
  // writability of every bound IO.
  void updateState();
  std::vector<IOBase*> ios() const;
  // The text that is hashed.
  std::string hashInput() const;

  HTML& renderContentHTML(HTML& element) const override;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;

 protected:
  void started() override;

 private:
  mutable std::mutex mutex_;
  std::vector<IOBase*> ios_;

 public:
  PermitIO write_permit;
  DigitalIO hash_stale;
  DigitalIO hash_validated;
  ButtonIO validate_button;
  HashIO current_hash;
  HashIO validated_hash;
};
