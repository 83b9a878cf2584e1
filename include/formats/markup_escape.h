#pragma once
// The one escaping of texts placed in markup (HTML pages, XML documents):
// "&", "<", ">", '"' and "'" become their entities, so that a text can never
// open or close an element or an attribute value.

#include <string>

#include "std/StringView.h"

void markup_escape(StringView text, std::string& out);
