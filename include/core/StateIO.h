#pragma once
// An IO whose value is a state of its owner: a sequence step, a permit's
// grant, an interlock's condition, a component's state. It is read-only
// unless the configuration says otherwise (owners set the value field
// directly), and the browser shows it as a state tag carrying the IO's set
// attributes (colour, icon, value) instead of an input. The hidden timer
// state_time restarts at every change of the state; it is the first
// subscriber of the value, so every other one already sees it at 0. Between
// changes only readers that ask it (update, hasElapsed) move it.

#include "core/IO.h"
#include "core/TimerIO.h"

template <typename T>
class StateIO : public IO<T> {
 public:
  explicit StateIO(const VTree& tree);
  ~StateIO() override;

  // The node's summary, a spacer, then the state tag at the right end.
  HTML& renderSummaryHTML(HTML& element, StringView label) const override;
  using IO<T>::renderSummaryHTML;
  // A state never shows a time-series plot: the node's links only.
  HTML& renderLinksHTML(HTML& element) const override;
  // An "x-state-tag" with the field attributes. The form with a read-only
  // flag stays the plain input of IOBase.
  HTML& renderInputHTML(HTML& element) const override;
  using IO<T>::renderInputHTML;
  // The input element of the IO (a subclass's own), marked "iconic".
  virtual HTML& renderIconicHTML(HTML& element) const;

  TimerIO state_time;
};

#define QVA_STATE_IO_TYPES(X) \
  X(std::string)              \
  X(bool)                     \
  X(int)                      \
  X(unsigned char)            \
  X(unsigned short)           \
  X(unsigned int)

#define QVA_STATE_IO_EXTERN(T) extern template class StateIO<T>;
QVA_STATE_IO_TYPES(QVA_STATE_IO_EXTERN)
#undef QVA_STATE_IO_EXTERN
