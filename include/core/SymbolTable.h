#pragma once
// A table of expression variables: names bound to doubles that live
// elsewhere (an IO's value or snapshot, a local "x" of an expression IO). The
// table never owns the doubles; it maps each name to a small binding record
// that compiled expressions share, so a variable whose double goes away can be
// cleared once and every expression that bound it then reads NaN instead of
// freed memory.
//
// Names: a letter, then letters, digits, "_" or a "." that is not the last
// character; compared without regard to case; the operator words and
// function names of the language (and the words it keeps for itself) are
// refused. Every variable is read-only to expressions: the language has no
// assignment, so an expression text, wherever it comes from, cannot write the
// double it reads.
//
// Threads: every operation may be called from any thread; lookups by
// compiles share a lock that additions and removals take alone. Values are
// read and written through std::atomic_ref, so an expression evaluated on one
// thread may read a double that another thread stores.

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "std/StringView.h"

// The binding record: where a variable reads its value; null once cleared.
class ExpressionVariable {
 public:
  explicit ExpressionVariable(double* address) : address_(address) {}

  double read() const {
    double* address = address_.load(std::memory_order_acquire);
    if (!address) return std::numeric_limits<double>::quiet_NaN();
    return std::atomic_ref<double>(*address).load(std::memory_order_relaxed);
  }
  double* address() const { return address_.load(std::memory_order_acquire); }
  void clear() { address_.store(nullptr, std::memory_order_release); }

  // Stores into a double that expressions read (a local "x", a snapshot).
  static void store(double& target, double value) {
    std::atomic_ref<double>(target).store(value, std::memory_order_relaxed);
  }

 private:
  std::atomic<double*> address_;
};

class SymbolTable {
 public:
  SymbolTable();
  ~SymbolTable();
  SymbolTable(const SymbolTable&) = delete;
  SymbolTable& operator=(const SymbolTable&) = delete;

  // Binds the name to the double. False, with the table unchanged, for an
  // empty, invalid or reserved name or one the table already holds.
  bool addVariable(StringView name, double& value);
  // The same with a record that the caller keeps (and may clear later).
  bool addVariable(StringView name, const std::shared_ptr<ExpressionVariable>& variable);
  // Moves a binding to a new name: every name bound to the same double is
  // removed, then the name itself whatever it held; an empty name ends
  // there (false), else the result of addVariable. A cleared record is not
  // bound again.
  bool rebindVariable(StringView name, double& value);
  bool rebindVariable(StringView name, const std::shared_ptr<ExpressionVariable>& variable);
  // Removes the name; false when the table did not hold it.
  bool removeVariable(StringView name);
  // Removes every name bound through the record and clears the record, so
  // expressions compiled against it read NaN from then on.
  void releaseVariable(const std::shared_ptr<ExpressionVariable>& variable);

  // The record bound to the name, or null.
  std::shared_ptr<ExpressionVariable> find(StringView name) const;
  bool hasVariable(StringView name) const { return find(name) != nullptr; }
  // The names held, lower-cased, in no particular order.
  std::vector<std::string> names() const;

  // The grammar of names, without the reserved test.
  static bool isValidName(StringView name);
  // Operator words, function names and the words the language keeps.
  static bool isReserved(StringView name);
  static std::string lowerCase(StringView name);

 private:
  bool addLocked(const std::string& key, const std::shared_ptr<ExpressionVariable>& variable);
  void removeAddressLocked(const double* address);

  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<ExpressionVariable>> variables_;
};
