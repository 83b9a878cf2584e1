#pragma once
// The root's hidden child "expressions": registers the IOs that carry an
// expression symbol, binds each as a variable of the global symbol table
// (core/Expression.h) and, driven by the control loop, takes the snapshots
// that expressions read of non-analog IOs.
//
// A registered IO keeps its place when its symbol is refused or emptied; a
// change of its symbol moves its variable to the new name. An IO that goes
// away leaves the list and the table, and expressions compiled against it
// read NaN from then on.
//
// Threads: IOs register and leave on the threads that start and destroy
// them, symbols change on whatever thread sets them, and updateSnapshots runs
// on the control loop; one process-wide lock guards the list. The snapshot
// pass neither allocates nor looks anything up.

#include <memory>
#include <vector>

#include "core/Component.h"
#include "core/Event.h"

class ExpressionVariable;
class IOBase;

class ExpressionManager : public Component {
 public:
  explicit ExpressionManager(const VTree& tree);
  // IOs still registered lose their variables.
  ~ExpressionManager() override;

  // Registers an IO whose symbol is not empty (others are ignored).
  void addSymbolIO(IOBase& io);
  // takeSnapshot of every registered IO, in registration order.
  void updateSnapshots();
  // The registered IOs, in registration order.
  std::vector<IOBase*> symbolIOs() const;

  // Run by an IO that goes away, before its value does.
  static void removeSymbolIO(IOBase& io);

 private:
  struct Entry {
    IOBase* io;
    std::shared_ptr<ExpressionVariable> variable;
    Disconnector onSymbol;
  };

  // Caller holds the registry lock.
  static void releaseEntry(Entry& entry);

  std::vector<Entry> entries_;
};
