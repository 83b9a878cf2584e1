#pragma once
// The process-wide registry of node creators. Every class that may appear in
// the configuration file registers, through a static Registration object in
// its source file, under its XML element name and under the key of its class
// name (core/type_key.h). Names are normalised before they are stored or
// looked up (blanks and underscores removed, letters lower-cased), so
// "io_server", "IOServer" and "ioserver" are one entry. The first registration
// of a name wins.
//
// Threads: registrations run during static initialisation; creation runs on
// the thread that reads the configuration or builds nodes later. The map is
// guarded by one mutex, so late registrations and lookups may also meet; a
// creator runs outside it and may create nodes itself.

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/VTree.h"
#include "core/type_key.h"
#include "std/StringView.h"

class Node;

class NodeFactory {
 public:
  // Takes the tree as a temporary: a class that can keep it moves it in.
  using Creator = std::function<Node*(VTree&& tree)>;
  using TypeMap = std::unordered_map<std::string, Creator, NameHash, std::equal_to<>>;

  // Registers T under the key of its class name and under `element`. The
  // object is named after the class (`alert_io_registration`), not plainly
  // `registration`: sources are compiled in batches (unity build), where two
  // files' anonymous namespaces are one.
  template <typename T>
  class Registration {
   public:
    explicit Registration(const char* element) {
      Creator creator = [](VTree&& tree) -> Node* { return new T(std::move(tree)); };
      NodeFactory::add(type_key<T>(), creator);
      NodeFactory::add(element, std::move(creator));
    }
  };

  // Blanks and underscores removed, then lower-cased.
  static std::string normalise(StringView name);

  // Inserts the creator under the normalised name unless the name is taken.
  // True when inserted; false when taken or the map is gone (process exit).
  static bool add(StringView name, Creator creator);

  // A new node of the class registered under the name, built from the tree
  // and marked dynamic (its parent deletes it). An unregistered name is logged
  // with the name as given and gives null. The node is neither started nor
  // given its attributes: the start passes do that.
  static Node* create(StringView name, VTree tree);

  // Whether a creator is registered under the name.
  static bool has(StringView name);

 private:
  // Creates the map on first use; null, with a log line, once it is gone.
  static std::shared_ptr<TypeMap> type_map();
};
