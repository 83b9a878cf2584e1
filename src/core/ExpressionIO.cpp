/*
 * Compiles the text in value as an expression through holder, at start and again after each value
 * change, and publishes the resulting diagnostics in compile_error.
 */
#include "core/ExpressionIO.h"

#include "core/NodeFactory.h"
#include "core/member.h"

namespace {

NodeFactory::Registration<ExpressionIO> expression_io_registration("expression_io");

}  // namespace

ExpressionIO::ExpressionIO(const VTree& tree)
    : StringIO(tree),
      compile_error(member::tree(this, "compile_error", "Compile Error", "The error message from the last compile, if any.")
                        .set("hidden", "true")
                        .set("readonly", "true")) {}

ExpressionIO::~ExpressionIO() = default;

void ExpressionIO::addVariable(StringView name, double& value) { holder.symbols.addVariable(name, value); }

void ExpressionIO::started() {
  StringIO::started();
  get(EVENT_VALUE_CHANGED).connect([this] { compile(); });
  // The handler above runs on changes only, so a text present before the start is compiled here.
  compile();
}

void ExpressionIO::compile() {
  // After a success the error text is "".
  holder.compile(value.get());
  compile_error.value.set(holder.errorText());
}
