#pragma once
// The one gate for writes that come from outside the program: live data,
// HTTP PUT, IO files (and Qnet peers through them), Channel Access and the
// local display. Each interface says who is writing (OutsideWriter), asks the
// IO (IOBase::writeRefusal) and turns a refusal into its own answer (HTTP
// 403, a Channel Access write-access error, a live-data "error" event), with
// one "Error: " line naming the path, the writer and the reason. The
// program's own nodes write through the fields directly and never come here.
//
// What the IO checks, in order: ownership (a product claimed it for its own
// logic), the "readonly" attribute, the permission policy's write permit
// (closed by the operation mode or by a controller's state), and the login
// where the IO needs one (IOBase::needsLogin).
//
// Threads: any thread; the answer is that of the moment of the call.

#include <memory>
#include <string>

#include "std/StringView.h"

class FieldBase;
class SessionAccess;
class Vertex;

struct OutsideWriter {
  // How the login of a guarded IO is settled for this writer.
  enum class Login {
    // A network session: the token of its access, while the device has users.
    Token,
    // At the device: the local display, and processes that open IO files
    // under their own file credentials.
    NotAsked,
    // The configuration names this writer for the IO (a Channel Access map
    // entry that grants the PV to the client's host).
    Granted,
    // Cannot log in at all (a Channel Access client without a grant).
    Impossible,
  };

  Login login = Login::Token;
  std::shared_ptr<SessionAccess> access;
  // The configuration grants this writer the IO's value past its "readonly"
  // attribute (and past nothing else).
  bool pastReadonly = false;
  // Who writes, for the log line ("live data", "host 127.0.0.2 user op").
  std::string name;

  static OutsideWriter session(std::shared_ptr<SessionAccess> access, std::string name);
  static OutsideWriter display();
  static OutsideWriter ioFile();
};

namespace write_gate {

// Why the writer may not set the field now; "" when it may. Only the fields
// "value", "label", "detail" and "units" are ever written from outside; the
// rest of a field's answer is its IO's (or its node's) writability.
std::string refusal(const FieldBase& field, const OutsideWriter& writer);
// "value", "label", "detail" or "units".
bool written_from_outside(StringView name);
// The IO, or the node, that decides for the vertex; "" when it may be written.
std::string refusal(const Vertex& vertex, const OutsideWriter& writer);
// The one log line of a refusal.
void log_refusal(StringView path, const OutsideWriter& writer, StringView reason);
// refusal, logged when there is one; true when the write may go ahead.
bool allows(const FieldBase& field, const OutsideWriter& writer, std::string* reason = nullptr);

}  // namespace write_gate
