/*
 * Gives formats their base behaviour: a vertex is written or read by letting it visit the format,
 * while the default readers, structure hooks, parse and print do nothing. A format therefore
 * supplies only the operations it supports.
 */
#include "formats/Format.h"

#include "core/Vertex.h"

Format& Format::fillFromVertex(const Vertex& vertex) {
  vertex.visitGet(*this);
  return *this;
}

Vertex* Format::flushToVertex(Vertex* vertex) {
  // A null vertex is passed back as null; nothing is created here.
  if (vertex) vertex->visitSet(*this);
  return vertex;
}

// The empty readers leave the caller's variable as it was, so an unsupported type keeps its
// earlier value.
void Format::get(const char*&) {}
void Format::get(std::string&) {}
void Format::get(bool&) {}
void Format::get(std::int8_t&) {}
void Format::get(std::uint8_t&) {}
void Format::get(std::int16_t&) {}
void Format::get(std::uint16_t&) {}
void Format::get(std::int32_t&) {}
void Format::get(std::uint32_t&) {}
void Format::get(long long&) {}
void Format::get(unsigned long long&) {}
void Format::get(float&) {}
void Format::get(double&) {}
void Format::get() {}
void Format::get(std::vector<std::string>&) {}
void Format::get(std::vector<bool>&) {}
void Format::get(std::vector<std::int8_t>&) {}
void Format::get(std::vector<std::uint8_t>&) {}
void Format::get(std::vector<std::int16_t>&) {}
void Format::get(std::vector<std::uint16_t>&) {}
void Format::get(std::vector<std::int32_t>&) {}
void Format::get(std::vector<std::uint32_t>&) {}
void Format::get(std::vector<long long>&) {}
void Format::get(std::vector<unsigned long long>&) {}
void Format::get(std::vector<float>&) {}
void Format::get(std::vector<double>&) {}

void Format::structureName(const char*) {}
void Format::structureName(const std::string& name) { structureName(name.c_str()); }
void Format::memberName(const char*) {}
void Format::memberName(const std::string& name) { memberName(name.c_str()); }
void Format::endMembers() {}

void Format::parse(const std::string&) {}
void Format::print(std::string&) {}

// Prints the whole text just to measure it, so it costs as much as print; with the empty print it
// gives 0.
std::size_t Format::size() {
  std::string text;
  print(text);
  return text.size();
}
