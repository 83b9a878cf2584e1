#pragma once
// The JSON document of a node or field. A document written to it reaches only
// what may be written: every vertex that would receive a member is asked
// whether it is writable first, and members it refuses are skipped.

#include "core/api/FileAPI.h"

class JSONAPI : public FileAPI {
 public:
  void generate(const Vertex* node, std::string& content) override;
  void apply(Vertex* node, StringView input) override;

  // Hands the document to the vertex, and so on down; each field it names
  // takes its value only through the write gate (core/WriteGate.h), whose
  // refusals are logged.
  static void applyWritable(Vertex& vertex, StringView json);
};
