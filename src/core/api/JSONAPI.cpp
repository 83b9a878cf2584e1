#include "core/api/JSONAPI.h"

#include "core/FieldBase.h"
#include "core/Vertex.h"
#include "core/WriteGate.h"
#include "std/json_scan.h"

void JSONAPI::generate(const Vertex* node, std::string& content) {
  if (!node) return;
  content.clear();
  node->writeJSON(content);
}

void JSONAPI::apply(Vertex* node, StringView input) {
  if (!node) return;
  applyWritable(*node, writtenDocument(input));
}

void JSONAPI::applyWritable(Vertex& vertex, StringView json) {
  if (FieldBase* field = vertex.asField()) {
    // Fields that are never written from outside are skipped without a word
    // (a document read back whole carries them); a refused value is logged.
    if (!write_gate::written_from_outside(field->getName())) return;
    if (!write_gate::allows(*field, OutsideWriter::ioFile())) return;
    if (FieldBase::acceptsClientText(json, vertex.getPath())) vertex.fromJSON(json);
    return;
  }
  x2x::json_object_for_each(json, [&vertex](StringView key, StringView value) {
    if (Vertex* child = vertex.findChild(key)) applyWritable(*child, value);
  });
}
