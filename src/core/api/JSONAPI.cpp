#include "core/api/JSONAPI.h"

#include "core/FieldBase.h"
#include "core/Vertex.h"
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
  if (!vertex.isWritable()) return;
  if (vertex.asField()) {
    if (FieldBase::acceptsClientText(json, vertex.getPath())) vertex.fromJSON(json);
    return;
  }
  x2x::json_object_for_each(json, [&vertex](StringView key, StringView value) {
    if (Vertex* child = vertex.findChild(key)) applyWritable(*child, value);
  });
}
