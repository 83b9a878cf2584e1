/*
 * Decides whether a writer from outside may change a vertex, and gives the reason if not. The
 * refusal functions return that reason as text, and an empty string means the write is allowed. A
 * field must pass a test of its name before its parent is asked; allows() adds the logging and a
 * yes or no answer.
 */
#include "core/WriteGate.h"

#include <array>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/SessionAccess.h"
#include "std/logging.h"

OutsideWriter OutsideWriter::session(std::shared_ptr<SessionAccess> access, std::string name) {
  OutsideWriter writer;
  writer.login = Login::Token;
  writer.access = std::move(access);
  writer.name = std::move(name);
  return writer;
}

// No login is asked of this writer, so access keeps its default and the name serves the log.
OutsideWriter OutsideWriter::display() {
  OutsideWriter writer;
  writer.login = Login::NotAsked;
  writer.name = "the local display";
  return writer;
}

OutsideWriter OutsideWriter::ioFile() {
  OutsideWriter writer;
  writer.login = Login::NotAsked;
  writer.name = "an IO file";
  return writer;
}

namespace write_gate {

bool written_from_outside(StringView name) {
  static const std::array<StringView, 4> names{"value", "label", "detail", "units"};
  for (StringView candidate : names) {
    if (candidate == name) return true;
  }
  return false;
}

std::string refusal(const Vertex& vertex, const OutsideWriter& writer) {
  if (const FieldBase* field = vertex.asField()) return refusal(*field, writer);
  // An IO decides by the writer, while other vertices have one answer for everybody.
  if (const auto* io = dynamic_cast<const IOBase*>(&vertex)) return io->writeRefusal(writer);
  return vertex.isWritable() ? std::string() : "not writable";
}

std::string refusal(const FieldBase& field, const OutsideWriter& writer) {
  if (!written_from_outside(field.getName())) return "the field \"" + std::string(field.getName()) + "\" is not writable";
  const Vertex* parent = field.getParent();
  // With no parent to object, the name test alone decides.
  if (!parent) return std::string();
  return refusal(*parent, writer);
}

void log_refusal(StringView path, const OutsideWriter& writer, StringView reason) {
  LOG("Error: ", path, " refused: ", reason, " (", writer.name, ")");
}

bool allows(const FieldBase& field, const OutsideWriter& writer, std::string* reason) {
  std::string why = refusal(field, writer);
  if (why.empty()) return true;
  log_refusal(field.getPath(), writer, why);
  // Moved last, because the log line above still needs the text. On success the caller's string is
  // left untouched.
  if (reason) *reason = std::move(why);
  return false;
}

}  // namespace write_gate
