#pragma once
// Keys made from demangled class names: the type names of vertices and the
// class-name keys of the node factory. "<", "," and ":" become "-"; blanks and
// ">" are dropped, so IOArray<AnalogInIO, 256u> gives IOArray-AnalogInIO-256u
// and ns::Cls gives ns--Cls.

#include <string>

#include <boost/type_index.hpp>

#include "std/StringView.h"

std::string type_key(StringView pretty_name);

// The key of a class. Raises std::runtime_error("Type name demangling failed")
// when the name cannot be demangled.
template <typename T>
std::string type_key() {
  return type_key(boost::typeindex::type_id<T>().pretty_name());
}
