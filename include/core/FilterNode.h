#pragma once
// A filter turns a stream of samples into a filtered stream, one sample in,
// one sample out. Its owner calls apply for every new sample, on the thread
// that delivers it, and uses the result as the value of some IO. While
// "enabled" is off (or was never set) apply passes the sample and the filter
// keeps its state untouched.
//
// Not registered with the node factory: owners build filters as members and
// configure them through their tree ("bin_duration/value", "filter_type/value").

#include "core/DigitalIO.h"
#include "core/Node.h"

class FilterNode : public Node {
 public:
  explicit FilterNode(const VTree& tree);
  ~FilterNode() override;

  // The filtered sample; the base passes it unchanged.
  virtual double filter(const double& sample);

  double apply(const double& sample) { return enabled.isTrue() ? filter(sample) : sample; }

  DigitalIO enabled;
};
