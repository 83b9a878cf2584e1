#pragma once
// The process-wide alias registry: alternative addresses of vertices, looked up
// before any path (Vertex::findPath). Safe across threads. An entry lives until
// its vertex is destroyed: the vertex's destructor removes it, so the registry
// never hands out a vertex that is gone.

#include "std/StringView.h"

class Vertex;

namespace alias {

// Registers `vertex` under `text`. An empty text registers nothing (false). A
// text already held by another vertex stays with that vertex; the collision is
// logged once per attempt as "Error: ALIAS COLLISION <text>" (false). Holding
// the text already, or newly, gives true.
bool add(StringView text, Vertex* vertex);

// The vertex registered under exactly `text`, or null.
Vertex* find(StringView text);

// Removes every entry that names `vertex`.
void remove(const Vertex* vertex);

}  // namespace alias
