#pragma once
// Reading built element trees in tests: attribute values, the written text,
// the elements of a tag and the paths they name.

#include <string>
#include <vector>

#include "formats/HTML.h"

namespace test {

// The attribute's value, or "<absent>" when the element has none of that name.
inline std::string attr(const HTML& element, const char* name) {
  const std::string* value = element.attribute(name);
  return value ? *value : std::string("<absent>");
}

// The element as written into a double-quoted attribute.
inline std::string written(const HTML& element) {
  std::string out;
  element.write(out, "\"");
  return out;
}

// The elements of a tag under the element (itself included), depth first.
inline void collect(const HTML& element, const std::string& tag, std::vector<const HTML*>& out) {
  if (element.tag() == tag) out.push_back(&element);
  for (std::size_t i = 0; i < element.childCount(); ++i) collect(element.child(i), tag, out);
}
inline std::vector<const HTML*> all(const HTML& element, const std::string& tag) {
  std::vector<const HTML*> out;
  collect(element, tag, out);
  return out;
}

// The "path" attributes of an element's subtree, in document order.
inline void collect_paths(const HTML& element, std::vector<std::string>& paths) {
  if (const std::string* path = element.attribute("path")) paths.push_back(*path);
  for (std::size_t i = 0; i < element.childCount(); ++i) collect_paths(element.child(i), paths);
}
inline std::vector<std::string> paths_of(const HTML& element) {
  std::vector<std::string> paths;
  collect_paths(element, paths);
  return paths;
}

}  // namespace test
