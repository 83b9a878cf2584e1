// Cost of one evaluation tick of a component tree: the control loop walks it
// every millisecond, so the walk must stay within the pre-built lists.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Component.h"
#include "core/IO.h"
#include "core/InterlockIO.h"
#include "core/PermitIO.h"
#include "std/xtime.h"

namespace {

// `components` components under one top, each with a permit holding
// `interlocks` interlocks and as many value IOs.
struct Plant {
  Plant(int components, int interlocks) : top(VTree().set("name", "top")) {
    for (int c = 0; c < components; ++c) {
      auto component =
          std::make_unique<Component>(VTree(&top).set("name", "unit_" + std::to_string(c)));
      auto permit = std::make_unique<PermitIO>(VTree(component.get()).set("name", "permit"));
      for (int i = 0; i < interlocks; ++i) {
        auto value = std::make_unique<IO<double>>(VTree(component.get()).set("name", "value_" + std::to_string(i)));
        IO<double>* observed = value.get();
        nodes.push_back(std::make_unique<InterlockIO>(
            VTree(permit.get()).set("name", "lock_" + std::to_string(i)),
            [observed] { return observed->value.get() > 10.0 ? 1 : 0; }));
        nodes.push_back(std::move(value));
      }
      nodes.push_back(std::move(permit));
      nodes.push_back(std::move(component));
    }
    top.init();
  }
  ~Plant() {
    // Children before parents: each was stored before its parent.
    for (auto& node : nodes) node.reset();
  }
  Component top;
  std::vector<std::unique_ptr<Node>> nodes;
};

void BM_Evaluate(benchmark::State& state) {
  xtime::cached_ns.store(1000);
  Plant plant(static_cast<int>(state.range(0)), 4);
  for (auto _ : state) {
    plant.top.evaluate();
    plant.top.updateOutputs();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Evaluate)->Arg(10)->Arg(100)->Arg(1000);

// The floor: a plain C++ tree of the same shape on the heap, each interlock a
// condition function over its own observed value, with a state that it sets
// only on a change, each permit the grant over its interlocks.
struct PlainInterlock {
  std::function<int()> condition;
  int state = 0;
  void evaluate() {
    const int now = condition();
    if (now != state) state = now;
  }
};
struct PlainPermit {
  std::vector<std::unique_ptr<PlainInterlock>> interlocks;
  bool granted = true;
  void evaluate() {
    bool fault = false;
    for (auto& interlock : interlocks) {
      interlock->evaluate();
      if (interlock->state == 1) fault = true;
    }
    if (granted == fault) granted = !fault;
  }
};
struct PlainComponent {
  virtual ~PlainComponent() = default;
  virtual void evaluate() {
    for (auto& component : components) component->evaluate();
    if (permit) permit->evaluate();
  }
  std::vector<std::unique_ptr<PlainComponent>> components;
  std::unique_ptr<PlainPermit> permit;
};

void BM_EvaluatePlainFloor(benchmark::State& state) {
  PlainComponent top;
  std::vector<std::unique_ptr<double>> values;
  for (int c = 0; c < state.range(0); ++c) {
    auto component = std::make_unique<PlainComponent>();
    component->permit = std::make_unique<PlainPermit>();
    for (int i = 0; i < 4; ++i) {
      values.push_back(std::make_unique<double>(0.0));
      const double* observed = values.back().get();
      auto interlock = std::make_unique<PlainInterlock>();
      interlock->condition = [observed] { return *observed > 10.0 ? 1 : 0; };
      component->permit->interlocks.push_back(std::move(interlock));
    }
    top.components.push_back(std::move(component));
  }
  for (auto _ : state) top.evaluate();
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EvaluatePlainFloor)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
BENCHMARK_MAIN();
