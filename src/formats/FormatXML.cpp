#include "formats/FormatXML.h"

#include <boost/lexical_cast.hpp>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>
#include <type_traits>

#include "core/FieldBase.h"
#include "core/IOBase.h"
#include "core/Node.h"
#include "core/NodeFactory.h"
#include "core/Vertex.h"
#include "std/logging.h"
#include "std/x2x.h"

struct FormatXML::Impl {
  pugi::xml_document document;
  // The attribute of the field being written or read; empty otherwise.
  pugi::xml_attribute current;
};

namespace {

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, std::size_t size) override { out_.append(static_cast<const char*>(data), size); }

 private:
  std::string& out_;
};

// --- list element texts --------------------------------------------------------

template <typename T>
void append_element(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    out.append(value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.push_back(value ? '1' : '0');
  } else if constexpr (std::is_floating_point_v<T>) {
    std::ostringstream stream;
    stream.precision(16);
    stream << value;
    out.append(stream.str());
  } else if constexpr (std::is_signed_v<T>) {
    out.append(std::to_string(static_cast<long long>(value)));
  } else {
    out.append(std::to_string(static_cast<unsigned long long>(value)));
  }
}

template <typename T>
std::string join(const std::vector<T>& values) {
  std::string out;
  bool first = true;
  for (const auto& value : values) {
    if (!first) out.push_back(',');
    first = false;
    append_element(out, static_cast<const T&>(value));
  }
  return out;
}

// --- reading texts back ----------------------------------------------------------

// A stream without alphabetic booleans: true only for a text that reads as 1.
bool read_bool(const char* text) {
  std::istringstream stream(text);
  long long number = 0;
  return static_cast<bool>(stream >> number) && number == 1;
}

template <typename T>
bool read_number(const std::string& text, T& value) {
  try {
    value = boost::lexical_cast<T>(text);
    return true;
  } catch (const boost::bad_lexical_cast&) {
    return false;
  }
}

template <typename T>
void read_list(const char* text, std::vector<T>& out) {
  std::string all(text);
  all.push_back(',');
  std::vector<T> values;
  std::size_t start = 0;
  for (std::size_t comma = all.find(','); comma != std::string::npos; comma = all.find(',', start)) {
    std::string piece = all.substr(start, comma - start);
    start = comma + 1;
    if constexpr (std::is_same_v<T, std::string>) {
      values.push_back(std::move(piece));
    } else if constexpr (std::is_same_v<T, bool>) {
      if (!piece.empty()) values.push_back(read_bool(piece.c_str()));
    } else {
      T value{};
      if (!piece.empty() && read_number(piece, value)) values.push_back(value);
    }
  }
  out = std::move(values);
}

// The line that holds a parse error's offset: each line counts with its line
// end; past the last line, the number after it and no text.
void error_line(const std::string& text, std::ptrdiff_t offset, int& number, std::string& line_text) {
  std::istringstream lines(text);
  std::string line;
  std::size_t consumed = 0;
  number = 0;
  while (std::getline(lines, line)) {
    ++number;
    consumed += line.size() + 1;
    if (offset >= 0 && static_cast<std::size_t>(offset) < consumed) {
      line_text = line;
      return;
    }
  }
  ++number;
  line_text.clear();
}

// Configurations nest a few levels; the tree built from them is walked by
// recursive passes (start, stop, paths), so a text nested deeper is refused
// whole rather than let a pass run out of stack.
constexpr int kMaxDepth = 256;

// The first element nested deeper than kMaxDepth (the top element is at 1),
// found without recursion; an empty node when there is none.
pugi::xml_node too_deep(const pugi::xml_document& document) {
  pugi::xml_node node = document.first_child();
  int depth = 1;
  while (node) {
    if (node.type() == pugi::node_element && depth > kMaxDepth) return node;
    if (pugi::xml_node child = node.first_child()) {
      node = child;
      ++depth;
      continue;
    }
    while (node && !node.next_sibling()) {
      node = node.parent();
      --depth;
    }
    if (node) node = node.next_sibling();
  }
  return pugi::xml_node();
}

// --- the reading half --------------------------------------------------------------

VTree element_tree(const pugi::xml_node& element, Vertex* parent, const char* name) {
  VTree tree(parent);
  tree.set("name", name);
  for (const pugi::xml_attribute& attribute : element.attributes()) tree.set(attribute.name(), attribute.value());
  return tree;
}

// The field that a key of a node's tree sets, as the node finds it when it
// applies the tree: the path's field, or the value of the IO the path names.
const Vertex* key_field(Node& node, StringView key) {
  Vertex* target = node.findPath(key);
  if (Node* io = target ? target->asNode() : nullptr)
    target = io->isIO() ? static_cast<IOBase*>(io)->valueField() : nullptr;
  return target && target->asField() ? target : nullptr;
}

// An element for a node that exists already (a child that its owner's
// constructor made) configures that node, which applies its tree before the
// nodes above it apply theirs. A key of theirs that reaches a field the
// element sets (an owner's default for its child, or the owner's own dotted
// attribute for it) would then overwrite the configured value: such a key
// takes the element's text, so that the value the file gives in the most
// specific place is the one the field ends with. Keys for other fields, and
// every key where the file gives nothing, keep what they hold.
void configure_over_owners(Node& node, const VTree& tree) {
  node.configure(tree);
  std::vector<std::pair<const Vertex*, const std::string*>> fields;
  for (const auto& [key, value] : tree.attributes())
    if (key != "name")
      if (const Vertex* field = key_field(node, key)) fields.emplace_back(field, &value);
  if (fields.empty()) return;
  for (Vertex* above = node.getParent(); above; above = above->getParent()) {
    Node* owner = above->asNode();
    // A started node has applied its tree and holds no keys.
    if (!owner || owner->isInitialized()) continue;
    VTree taken(owner->getParent());
    for (const auto& [key, value] : owner->getVTree().attributes()) {
      const Vertex* field = key_field(*owner, key);
      for (const auto& [configured, text] : fields)
        if (field && field == configured && value != *text) taken.set(key, *text);
    }
    if (taken.attributes().empty()) continue;
    // configure takes the name from the tree: the owner keeps its own.
    taken.set("name", owner->getVTree().has("name") ? *owner->getVTree().find("name") : owner->name.get());
    owner->configure(std::move(taken));
  }
}

// A name that is one step of a path: a name that held "/", or was "", "." or
// "..", would give a path that names another node or none.
bool is_node_name(const char* text) {
  std::string name;
  x2x::unescape(text, name);
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Vertex* read(const pugi::xml_node& node, Vertex* parent, Vertex* vertex) {
  if (node.type() != pugi::node_element) {
    // The document, text and character data: the document stands for its
    // first node; text has no child and yields nothing.
    if (!node) return vertex;
    return read(node.first_child(), parent, vertex);
  }
  const pugi::xml_attribute name_attribute = node.attribute("name");
  const char* name = name_attribute ? name_attribute.value() : node.name();
  if (parent && !is_node_name(name)) {
    LOG("Error: ", "Invalid node name '", name, "' of element <", node.name(), "> under ", parent->getPath(),
        ": skipped");
    return nullptr;
  }

  if (parent && !vertex) vertex = parent->findChild(name);
  if (vertex) {
    Node* existing = vertex->asNode();
    if (existing && !existing->isInitialized()) {
      // A top node that was handed in keeps its own parent.
      configure_over_owners(*existing, element_tree(node, parent ? parent : existing->getParent(), name));
    } else {
      for (const pugi::xml_attribute& attribute : node.attributes()) {
        Vertex* child = vertex->findChild(attribute.name());
        if (child && child->asField()) child->setFromText(attribute.value());
      }
    }
  } else {
    vertex = NodeFactory::create(node.name(), element_tree(node, parent, name));
    if (!vertex) return nullptr;
  }
  for (const pugi::xml_node& child : node.children()) read(child, vertex, nullptr);
  return vertex;
}

}  // namespace

// --- construction ------------------------------------------------------------------------

FormatXML::FormatXML() : impl_(std::make_unique<Impl>()) {}

FormatXML::FormatXML(const std::string& text) : FormatXML() { parse(text); }

FormatXML::FormatXML(const Vertex& vertex) : FormatXML() { fillFromVertex(vertex); }

FormatXML::~FormatXML() = default;

std::shared_ptr<Format> FormatXML::clone() const { return std::make_shared<FormatXML>(); }

void FormatXML::parse(const std::string& text) {
  const pugi::xml_parse_result result = impl_->document.load_buffer(text.data(), text.size());
  int number = 0;
  std::string line;
  if (const pugi::xml_node deep = too_deep(impl_->document)) {
    error_line(text, deep.offset_debug(), number, line);
    // The line of a deep text may be the whole text.
    if (line.size() > 200) line = line.substr(0, 200) + "...";
    LOG("Error: ", "XML parse ", "Elements nested deeper than ", kMaxDepth, " levels", " line:", number, " '", line,
        "'");
    impl_->document.reset();
    return;
  }
  if (result) return;
  error_line(text, result.offset, number, line);
  LOG("Error: ", "XML parse ", result.description(), " line:", number, " '", line, "'");
}

void FormatXML::print(std::string& out) {
  StringWriter writer(out);
  impl_->document.print(writer, "\t", pugi::format_indent);
}

Vertex* FormatXML::flushToVertex(Vertex* vertex) { return read(impl_->document, nullptr, vertex); }

// --- the writing half ----------------------------------------------------------------------

namespace {

void write(FormatXML& format, pugi::xml_attribute& current, pugi::xml_node parent, const Vertex& vertex) {
  pugi::xml_node element = parent.append_child(vertex.typeName().c_str());
  for (const Vertex* child : vertex.children()) {
    const FieldBase* field = child ? child->asField() : nullptr;
    if (!field || field->isUnset()) continue;
    const char* name = child->getName();
    if (std::strcmp(name, "type") == 0) continue;
    current = element.append_attribute(name);
    field->visitGet(format);
    current = pugi::xml_attribute();
  }
  for (const Vertex* child : vertex.children())
    if (const Node* node = child ? child->asNode() : nullptr) write(format, current, element, *node);
}

}  // namespace

Format& FormatXML::fillFromVertex(const Vertex& vertex) {
  write(*this, impl_->current, impl_->document, vertex);
  return *this;
}

bool FormatXML::selectAttribute(const char* name) {
  pugi::xml_node element = impl_->document.document_element();
  if (!element) return false;
  impl_->current = element.attribute(name);
  if (!impl_->current) impl_->current = element.append_attribute(name);
  return true;
}

// --- puts ------------------------------------------------------------------------------------

namespace {

void put_text(pugi::xml_attribute& current, const char* text) {
  if (current) current.set_value(text);
}

template <typename T>
void put_integer(pugi::xml_attribute& current, T value) {
  if (!current) return;
  if constexpr (std::is_signed_v<T>) {
    current.set_value(static_cast<long long>(value));
  } else {
    current.set_value(static_cast<unsigned long long>(value));
  }
}

void put_printf(pugi::xml_attribute& current, const char* format, double value) {
  if (!current) return;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  current.set_value(buffer);
}

}  // namespace

void FormatXML::put(const char* value) { put_text(impl_->current, value ? value : ""); }
void FormatXML::put(const std::string& value) {
  if (impl_->current) impl_->current.set_value(value.c_str(), value.size());
}
void FormatXML::put(const bool& value) {
  if (impl_->current) impl_->current.set_value(value);
}
void FormatXML::put(const std::int8_t& value) { put_integer(impl_->current, value); }
void FormatXML::put(const std::uint8_t& value) { put_integer(impl_->current, value); }
void FormatXML::put(const std::int16_t& value) { put_integer(impl_->current, value); }
void FormatXML::put(const std::uint16_t& value) { put_integer(impl_->current, value); }
void FormatXML::put(const std::int32_t& value) { put_integer(impl_->current, value); }
void FormatXML::put(const std::uint32_t& value) { put_integer(impl_->current, value); }
void FormatXML::put(const long long& value) { put_integer(impl_->current, value); }
void FormatXML::put(const unsigned long long& value) { put_integer(impl_->current, value); }
void FormatXML::put(const float& value) { put_printf(impl_->current, "%.9g", value); }
void FormatXML::put(const double& value) { put_printf(impl_->current, "%.17g", value); }
void FormatXML::put() {}
void FormatXML::put(const std::vector<std::string>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<bool>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<std::int8_t>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<std::uint8_t>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<std::int16_t>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<std::uint16_t>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<std::int32_t>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<std::uint32_t>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<long long>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<unsigned long long>& value) {
  put_text(impl_->current, join(value).c_str());
}
void FormatXML::put(const std::vector<float>& value) { put_text(impl_->current, join(value).c_str()); }
void FormatXML::put(const std::vector<double>& value) { put_text(impl_->current, join(value).c_str()); }

// --- gets ------------------------------------------------------------------------------------

namespace {

template <typename T>
void get_number(const pugi::xml_attribute& current, T& value) {
  if (!current) return;
  T read{};
  if (read_number(std::string(current.value()), read)) value = read;
}

template <typename T>
void get_list(const pugi::xml_attribute& current, std::vector<T>& value) {
  if (current) read_list(current.value(), value);
}

}  // namespace

void FormatXML::get(std::string& value) {
  if (impl_->current) value = impl_->current.value();
}
void FormatXML::get(bool& value) {
  if (impl_->current) value = read_bool(impl_->current.value());
}
void FormatXML::get(std::int8_t& value) { get_number(impl_->current, value); }
void FormatXML::get(std::uint8_t& value) { get_number(impl_->current, value); }
void FormatXML::get(std::int16_t& value) { get_number(impl_->current, value); }
void FormatXML::get(std::uint16_t& value) { get_number(impl_->current, value); }
void FormatXML::get(std::int32_t& value) { get_number(impl_->current, value); }
void FormatXML::get(std::uint32_t& value) { get_number(impl_->current, value); }
void FormatXML::get(long long& value) { get_number(impl_->current, value); }
void FormatXML::get(unsigned long long& value) { get_number(impl_->current, value); }
void FormatXML::get(float& value) { get_number(impl_->current, value); }
void FormatXML::get(double& value) { get_number(impl_->current, value); }
void FormatXML::get(std::vector<std::string>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<bool>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<std::int8_t>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<std::uint8_t>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<std::int16_t>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<std::uint16_t>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<std::int32_t>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<std::uint32_t>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<long long>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<unsigned long long>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<float>& value) { get_list(impl_->current, value); }
void FormatXML::get(std::vector<double>& value) { get_list(impl_->current, value); }
