/*
 * Keeps the coefficients of a polynomial as an array of analog IOs, element k being the factor of
 * x to the power k, and hands the polynomial out as a plain callable. After started(), a change of
 * any coefficient is also reported as a change of the whole, which tells users to fetch a new
 * callable.
 */
#include "core/PolyIO.h"

#include <array>
#include <utility>

#include "formats/HTML.h"

template <unsigned N>
PolyIO<N>::PolyIO(const VTree& tree) : IOArrayNode<AnalogIO, N>(tree) {}

template <unsigned N>
PolyIO<N>::~PolyIO() = default;

template <unsigned N>
void PolyIO<N>::started() {
  IOArrayNode<AnalogIO, N>::started();
  for (AnalogIO& coefficient : this->elements())
    coefficient.get(EVENT_VALUE_CHANGED).connect([this] { this->emit(EVENT_VALUE_CHANGED); });
}

template <unsigned N>
typename PolyIO<N>::Function PolyIO<N>::functor() const {
  // Copied by value into the callable, which therefore keeps these coefficients through later
  // changes and does not depend on this object's lifetime.
  std::array<double, N> c{};
  for (unsigned k = 0; k < N; ++k) c[k] = (*this)[k].value.get();
  return [c](double x) {
    double sum = 0.0;
    // Horner's scheme, from the highest power down. For N = 2 with coefficients 1 and 3 at x = 2,
    // sum is 3, then 1 + 3 * 2 = 7.
    for (unsigned k = N; k-- > 0;) sum = c[k] + sum * x;
    return sum;
  };
}

template <unsigned N>
typename PolyIO<N>::Function PolyIO<N>::functor(Function g) const {
  return [p = functor(), g = std::move(g)](double x) { return p(g(x)); };
}

template <unsigned N>
HTML& PolyIO<N>::renderCoefficientHTML(HTML& element, const AnalogIO& coefficient, bool read_only) {
  HTML& group = element.addDiv("bp5-form-group bp5-inline");
  group.addLabel("bp5-label", coefficient.getLabel());
  HTML& content = group.addDiv("bp5-form-content");
  HTML& input = read_only ? coefficient.IOBase::renderInputHTML(content, true) : coefficient.renderInputHTML(content);
  input.addClass("compact");
  return group;
}

template <unsigned N>
HTML& PolyIO<N>::renderPreviewHTML(HTML& element) const {
  HTML& fieldset = element.addFieldset("");
  fieldset.setAttribute("title", this->getTooltip());
  this->renderLegendHTML(fieldset);
  for (const AnalogIO& coefficient : this->elements())
    renderCoefficientHTML(fieldset, coefficient, false);
  return fieldset;
}

// The template bodies are in this source file, so a further size needs its own line here.
template class PolyIO<2u>;
template class PolyIO<4u>;
