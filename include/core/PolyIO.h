#pragma once
// A polynomial held as N analog coefficients ("1" the constant term, "2" the
// linear term, "3" the quadratic, "4" the cubic) and handed out as a
// conversion function of one double. Models use it wherever a raw quantity
// becomes a physical one. The node's value-changed event (6) fires after
// every change of a coefficient, so owners rebuild their conversion then.
// Not registered with the node factory: owners build it as a member.
//
// Threads: a function handed out owns copies of the coefficients and may be
// called from any thread and outlive the node.

#include <functional>

#include "core/AnalogIO.h"
#include "core/IOArrayNode.h"

template <unsigned N>
class PolyIO : public IOArrayNode<AnalogIO, N> {
 public:
  using Function = std::function<double(double)>;

  explicit PolyIO(const VTree& tree);
  ~PolyIO() override;

  // The polynomial of the coefficients as they are now (unset ones count 0).
  Function functor() const;
  // x -> P(g(x)): g first, then the polynomial as it is now.
  Function functor(Function g) const;

  // A fieldset with the legend and a form group per coefficient.
  HTML& renderPreviewHTML(HTML& element) const override;
  // From now on every coefficient change fires the node's own event 6.
  void started() override;

 protected:
  // The coefficient's form group with its input (forced read-only when
  // asked, else as the coefficient renders it).
  static HTML& renderCoefficientHTML(HTML& element, const AnalogIO& coefficient, bool read_only);
};

extern template class PolyIO<2u>;
extern template class PolyIO<4u>;
