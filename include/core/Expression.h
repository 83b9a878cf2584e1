#pragma once
// The process-wide parts of the expression engine: the symbol table in which
// every IO with a symbol is a variable, and the parser that compiles every
// expression text of the system. Both exist from static initialisation to
// the end of the process.

#include "core/ExpressionParser.h"
#include "core/SymbolTable.h"

namespace Expression {

extern SymbolTable global_symbols;
extern const ExpressionParser global_parser;

}  // namespace Expression
