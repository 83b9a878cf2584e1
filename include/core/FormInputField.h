#pragma once
// The value field of an input of the login form (user name, e-mail,
// password). What a network connection types into it belongs to that
// connection: the text goes to the connection's access (core/SessionAccess.h)
// and never into the field, so no other connection can log in with it and it
// goes when its connection ends. Writers that are no connection (the local
// display, the program) fill the field itself, as for any value. A field that
// was not given its input (belongsTo) is a plain field of its base.

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/SessionAccess.h"
#include "formats/Format.h"
#include "std/StringView.h"
#include "std/x2x.h"

template <class Base>
class FormInputField : public Base {
 public:
  void belongsTo(SessionAccess::FormInput input) { input_ = input; }

  void setFromText(StringView text) override {
    const std::shared_ptr<SessionAccess> access = writer();
    if (!access) return Base::setFromText(text);
    std::string value;
    x2x::unescape(text, value);
    access->type(*input_, std::move(value));
  }
  void fromJSON(StringView json) override {
    const std::shared_ptr<SessionAccess> access = writer();
    if (!access) return Base::fromJSON(json);
    std::string value;
    x2x::from_json(json, value);
    access->type(*input_, std::move(value));
  }
  void visitSet(Format& format) override {
    const std::shared_ptr<SessionAccess> access = writer();
    if (!access) return Base::visitSet(format);
    std::string value;
    format.get(value);
    access->type(*input_, std::move(value));
  }

 private:
  // The connection writing now, when the field is an input of the form.
  std::shared_ptr<SessionAccess> writer() const { return input_ ? SessionAccess::current() : nullptr; }

  std::optional<SessionAccess::FormInput> input_;
};
