/*
 * Builds CSV text row by row, with one flag marking the line start so that a comma precedes each
 * field except a row's first.
 */
#include "formats/CSVBuilder.h"

#include "core/FieldBase.h"
#include "core/IOBase.h"

CSVBuilder& CSVBuilder::nextField() {
  if (!atLineStart_) text_.push_back(',');
  atLineStart_ = false;
  return *this;
}

CSVBuilder& CSVBuilder::addValue(const IOBase& io) {
  nextField();
  // Without a value field the column stays empty, and later columns keep their place.
  if (const FieldBase* field = io.valueField()) field->writeJSON(text_);
  return *this;
}

CSVBuilder& CSVBuilder::endRow() {
  text_.push_back('\n');
  atLineStart_ = true;
  return *this;
}

CSVBuilder& CSVBuilder::clear() {
  text_.clear();
  atLineStart_ = true;
  return *this;
}
