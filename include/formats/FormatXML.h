#pragma once
// The format of the configuration file. Its reading half turns the XML text
// into the node tree: every element becomes a node made by the node factory
// from an attribute tree, or configures a node that already exists under the
// element's name (a child made by the parent's constructor, or an earlier
// sibling element of the same name). It only collects attribute texts: the
// nodes apply them, through their fields' own text conversions, at their
// first start pass. Its writing half turns a vertex tree back into XML: one
// element per node, named by its type key, its set fields as attributes.
//
// An element whose type is not registered is logged by the factory and its
// whole subtree skipped: its children would have no parent to join.
//
// Threads: one FormatXML is used by one thread.

#include <memory>
#include <string>
#include <vector>

#include "formats/Format.h"

class FormatXML : public Format {
 public:
  FormatXML();
  // Parses the text; a parse error is logged and the object is still made.
  explicit FormatXML(const std::string& text);
  // Writes the vertex's tree into the document.
  explicit FormatXML(const Vertex& vertex);
  ~FormatXML() override;

  // Appends the vertex's tree as one more top-level element.
  Format& fillFromVertex(const Vertex& vertex) override;
  // Builds or updates the tree from the document's first element: with null,
  // the node of that element is created; with a vertex, that vertex is
  // configured. Returns the vertex of the first element, the given pointer
  // when the document has none, or null when its type is not registered.
  Vertex* flushToVertex(Vertex* vertex) override;

  // Replaces the document. On a parse error the log gets "Error: XML parse ",
  // the library's description, " line:", the line and its text in quotes;
  // the document keeps what the library could read.
  void parse(const std::string& text) override;
  // Appends the document, indented by one tab per level, no declaration.
  void print(std::string& out) override;
  std::size_t size() override { return 0; }
  // A new, empty FormatXML.
  std::shared_ptr<Format> clone() const override;

  // Attribute texts of the field being written. Scalars: texts unchanged,
  // "true"/"false", decimal integers, floats as "%.9g", doubles as "%.17g".
  // Lists: elements joined by ",": texts unchanged, booleans 1/0, numbers in
  // decimal, floating values with 16 significant digits.
  void put(const char* value) override;
  void put(const std::string& value) override;
  void put(const bool& value) override;
  void put(const std::int8_t& value) override;
  void put(const std::uint8_t& value) override;
  void put(const std::int16_t& value) override;
  void put(const std::uint16_t& value) override;
  void put(const std::int32_t& value) override;
  void put(const std::uint32_t& value) override;
  void put(const long long& value) override;
  void put(const unsigned long long& value) override;
  void put(const float& value) override;
  void put(const double& value) override;
  void put() override;
  void put(const std::vector<std::string>& value) override;
  void put(const std::vector<bool>& value) override;
  void put(const std::vector<std::int8_t>& value) override;
  void put(const std::vector<std::uint8_t>& value) override;
  void put(const std::vector<std::int16_t>& value) override;
  void put(const std::vector<std::uint16_t>& value) override;
  void put(const std::vector<std::int32_t>& value) override;
  void put(const std::vector<std::uint32_t>& value) override;
  void put(const std::vector<long long>& value) override;
  void put(const std::vector<unsigned long long>& value) override;
  void put(const std::vector<float>& value) override;
  void put(const std::vector<double>& value) override;

  // The current attribute's text read back. Numbers must use the whole text
  // (8-bit integers take exactly one character, stored as its code); a text
  // that does not convert leaves the variable as it was. A boolean is true
  // exactly when the text reads as the number 1. Lists are cut at every ",":
  // texts keep empty pieces; a piece of another type that does not convert,
  // or is empty, is skipped.
  using Format::get;
  void get(std::string& value) override;
  void get(bool& value) override;
  void get(std::int8_t& value) override;
  void get(std::uint8_t& value) override;
  void get(std::int16_t& value) override;
  void get(std::uint16_t& value) override;
  void get(std::int32_t& value) override;
  void get(std::uint32_t& value) override;
  void get(long long& value) override;
  void get(unsigned long long& value) override;
  void get(float& value) override;
  void get(double& value) override;
  void get(std::vector<std::string>& value) override;
  void get(std::vector<bool>& value) override;
  void get(std::vector<std::int8_t>& value) override;
  void get(std::vector<std::uint8_t>& value) override;
  void get(std::vector<std::int16_t>& value) override;
  void get(std::vector<std::uint16_t>& value) override;
  void get(std::vector<std::int32_t>& value) override;
  void get(std::vector<std::uint32_t>& value) override;
  void get(std::vector<long long>& value) override;
  void get(std::vector<unsigned long long>& value) override;
  void get(std::vector<float>& value) override;
  void get(std::vector<double>& value) override;

  // Points puts and gets at the named attribute of the document's first
  // element (created when missing); false when the document has no element.
  bool selectAttribute(const char* name);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
