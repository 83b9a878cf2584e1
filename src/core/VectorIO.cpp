#include "core/VectorIO.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/NodeFactory.h"
#include "formats/HTML.h"

template class VectorIO<double>;
template class VectorIO<bool>;
template class VectorIO<std::string>;
template class VectorIO<int>;
template class VectorIO<unsigned short>;

namespace {

struct Registrations {
  NodeFactory::Registration<AnalogVectorIO> analog{"analog_vector_io"};
  NodeFactory::Registration<DigitalVectorIO> digital{"digital_vector_io"};
  NodeFactory::Registration<StringVectorIO> string{"string_vector_io"};
};
Registrations registrations;

}  // namespace

// --- analog -------------------------------------------------------------------------

AnalogVectorIO::AnalogVectorIO(const VTree& tree) : VectorIO<double>(tree) {}

AnalogVectorIO::~AnalogVectorIO() = default;

double AnalogVectorIO::norm() const {
  double squares = 0.0;
  for (double x : value.get()) squares += x * x;
  return std::sqrt(squares);
}

double AnalogVectorIO::distanceTo(const std::vector<double>& other) const {
  const std::vector<double> list = value.get();
  const std::size_t n = std::min(list.size(), other.size());
  double squares = 0.0;
  for (std::size_t i = 0; i < n; ++i) squares += (other[i] - list[i]) * (other[i] - list[i]);
  return std::sqrt(squares);
}

double AnalogVectorIO::sum() const {
  double total = 0.0;
  for (double x : value.get()) total += x;
  return total;
}

double AnalogVectorIO::mean() const {
  const std::vector<double> list = value.get();
  if (list.empty()) return std::numeric_limits<double>::quiet_NaN();
  double total = 0.0;
  for (double x : list) total += x;
  return total / static_cast<double>(list.size());
}

void AnalogVectorIO::smooth(const std::vector<double>& sample, const double& alpha) {
  std::vector<double> list = value.get();
  list.resize(sample.size(), 0.0);
  for (std::size_t i = 0; i < sample.size(); ++i) list[i] += (sample[i] - list[i]) * alpha;
  value.setAlways(list);
}

void AnalogVectorIO::smooth(const AnalogVectorIO& other, const double& alpha) { smooth(other.value.get(), alpha); }

void AnalogVectorIO::add(const std::vector<double>& other) {
  std::vector<double> list = value.get();
  const std::size_t n = std::min(list.size(), other.size());
  for (std::size_t i = 0; i < n; ++i) list[i] += other[i];
  value.setAlways(list);
}

void AnalogVectorIO::add(const AnalogVectorIO& other) { add(other.value.get()); }

HTML& AnalogVectorIO::renderPreviewHTML(HTML& element) const {
  const std::string path = getPath();
  HTML& fieldset = element.addFieldset("input");

  // One input per element: the browser fills "%value%" and "%index%". The
  // browser application acts on the entries and on the button itself (an
  // entry that changes sets the list): the page carries no script of its
  // own, which would name functions that the application does not define.
  HTML input("input");
  input.setAttribute("class", "");
  input.setAttribute("style", "width: 2.7em;");
  input.setAttribute("value", "%value%");
  input.setAttribute("index", "%index%");
  input.setAttribute("data-path", path);
  // Written once here; the attribute escaping encodes it for the page, and
  // the browser reads back exactly this fragment.
  std::string item;
  input.write(item, "\"");

  renderLegendHTML(fieldset);
  HTML& list = fieldset.addDiv("multi");
  list.setAttribute("data-path", path);
  list.setAttribute("data-attr", item);

  HTML& button = fieldset.addChild("button");
  button.setAttribute("class", "compact");
  button.setText("New Entry");
  button.setAttribute("style", "margin: auto;");
  // A press sets the list with one more entry 0, through the live-data "set".
  button.setAttribute("data-path", path);
  button.addIcon("plus");
  return fieldset;
}

// --- digital and string -----------------------------------------------------------------

DigitalVectorIO::DigitalVectorIO(const VTree& tree) : VectorIO<bool>(tree) {}

DigitalVectorIO::~DigitalVectorIO() = default;

StringVectorIO::StringVectorIO(const VTree& tree) : VectorIO<std::string>(tree) {}

StringVectorIO::~StringVectorIO() = default;
