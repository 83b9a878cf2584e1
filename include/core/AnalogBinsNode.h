#pragma once
// Gives an analog IO three slower companions: the mean of its value over bins
// of 100 ms, of 1 s and of 1 min. Placed in the configuration as a child of
// the IO it averages; once started, every change of that IO's value is one
// sample of the three bin filters, whose outputs are the three averages. The
// averages carry the source's units, colour, icon, format, label and detail.
// Under anything but an analog IO the node stays inert and its averages unset.
//
// Threads: update runs on the thread that sets the source's value.

#include "core/AnalogIO.h"
#include "core/FilterNodeBinTime.h"
#include "core/Node.h"

class AnalogBinsNode : public Node {
 public:
  explicit AnalogBinsNode(const VTree& tree);
  ~AnalogBinsNode() override;

  // Binds to the parent: run once, when the node has started.
  void bind();
  // One sample of the source through the three filters.
  void update(double sample);

 private:
  Disconnector source_disconnect_;

 public:
  AnalogIO average_100ms;
  FilterNodeBinTime filter_100ms;
  AnalogIO average_1s;
  FilterNodeBinTime filter_1s;
  AnalogIO average_1m;
  FilterNodeBinTime filter_1m;
};
