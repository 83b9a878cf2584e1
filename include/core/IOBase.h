#pragma once
// An IO is a node that carries one value: a measured current, a range choice,
// a button, a coefficient, a state. IOBase is the type-independent part: the
// attributes that describe and govern the value (units, display format, store
// policies, permission policy, expression symbol, placeholder, read-only flag)
// and the computed "writable" flag. IO<T> (core/IO.h) adds the value field.
//
// Writability. An IO is writable when it is not read-only and, when it names
// a permission policy, that policy grants writes. The answer is kept in the
// "writable" field, recomputed when readonly, permissions or the policy's
// write permit change, so that writers and pages read a stored flag. The
// permissions and readonly fields call updatePermissions themselves once the
// IO has started, so an IO holds no subscription of its own for them. A name
// that no policy of the root's permission manager carries fails closed: the
// IO is not writable and the binding logs an error, since a mistyped policy
// name must not open a protected value to every writer.
//
// Threads: the start passes and the binding run on the thread that starts the
// tree or changes the attribute; updateWritable runs on whatever thread
// changes an input of it. The bound policy is an atomic pointer because value
// changes on other threads read it to mark the policy's hash stale.

#include <atomic>
#include <string>

#include "core/AttributeFields.h"
#include "core/Node.h"

class ExpressionManager;
class FieldBase;
class LVO;
struct OutsideWriter;
class PermissionPolicy;

class IOBase : public Node {
 public:
  explicit IOBase(const VTree& tree);
  ~IOBase() override;

  // --- Vertex and Node operations ---------------------------------------------
  bool isWritable() const override;
  bool isIO() const override { return true; }
  void init3() override;
  // The label with the units in parentheses when set, then as for a node.
  std::string getTooltip() const override;

  // --- renderings (core/IOPages.cpp) ------------------------------------------
  // The preview of an IO is its form group with its label.
  HTML& renderPreviewHTML(HTML& element) const override;
  HTML& renderValueHTML(HTML& element) const override;
  HTML& renderFieldsHTML(HTML& element) const override;
  HTML& renderInlineHTML(HTML& element) const override;
  HTML& renderFormGroupHTML(HTML& element, StringView label) const override;
  HTML& renderDialogHTML(HTML& element) const override;
  // A numeric IO adds the "Time Series Plot" tab before the docs.
  HTML& renderLinksHTML(HTML& element) const override;
  HTML& renderLegendHTML(HTML& element) const override;
  using Node::renderSummaryHTML;
  markdown::Document& describeClass(markdown::Document& doc) const override;
  markdown::Document& describeType(markdown::Document& doc) const override;
  // The node's details, the set attributes, expression and spreadsheet examples.
  markdown::Document& describeDetails(markdown::Document& doc) const override;
  // A ready-to-run HTTP client script that reads, or writes and reads, the value.
  markdown::Document& describeExamples(markdown::Document& doc) const override;

  // --- IO operations ------------------------------------------------------------
  bool isUnset() const override { return true; }
  // The value field; none for a bare IOBase.
  virtual FieldBase* valueField() { return nullptr; }
  virtual const FieldBase* valueField() const { return nullptr; }
  // "null" for a bare IOBase, "string" for texts, else the type key of T.
  virtual std::string valueTypeName() const { return "null"; }
  // Where the expression engine reads this IO; fixed for the IO's life. The
  // engine loads it atomically (std::atomic_ref), as takeSnapshot stores it.
  virtual double* snapshot() { return &snapshot_; }
  // Stores the value as a double into the snapshot (texts and lists leave it).
  virtual void takeSnapshot() {}
  virtual const char* inputType() const;
  virtual const char* inputValueAttribute() const;
  virtual const char* inputStep() const;
  virtual HTML& renderDataSourceHTML(HTML& element, bool buffered) const;
  virtual HTML& renderPlotHTML(HTML& element) const;
  virtual HTML& renderSpanHTML(HTML& element) const;
  // An "x-input" with the field attributes, numeric, readonly and format.
  virtual HTML& renderInputHTML(HTML& element, bool readonly) const;
  virtual HTML& renderInputHTML(HTML& element) const;
  virtual HTML& renderOptionHTML(HTML& element) const;
  virtual bool isNumeric() const;
  // Local display. The text area of an input writes the value only while the
  // IO is writable at that moment: readonly or a revoked permit after the
  // screen was built must still stop a write from the display.
  virtual void showKeyboardLVO(LVO& lvo) const;
  virtual LVO& renderInputLVO(LVO& lvo) const;
  virtual LVO& renderColumnLVO(LVO& lvo) const;
  virtual LVO& renderRowLVO(LVO& lvo) const;
  virtual LVO& renderStateBoxLVO(LVO& lvo) const;
  virtual LVO& renderChartLVO(LVO& lvo) const;
  // A card holding the label and the chart of renderChartLVO; answers the chart.
  virtual LVO& renderCardLVO(LVO& lvo) const;

  // Recomputes isWritable into the writable field (notifies only on change).
  void updateWritable();
  // Binds the IO to the policy its permissions name, then updateWritable.
  void updatePermissions();
  PermissionPolicy* policy() const { return policy_.load(std::memory_order_acquire); }
  // Writes from the network need a login (core/SessionAccess.h): marked so
  // by the IO's owner, or bound to the "protected" or "prescription" policy.
  bool needsLogin() const;
  void requireLogin() { loginRequired_.store(true, std::memory_order_release); }
  // A line, channel, relay, DAC output or button that a product drives or
  // reads for its own logic is not an outside writer's to set: once claimed,
  // the IO is not writable on any interface, while the program's own nodes
  // keep writing its fields directly. The claimant names the owner in
  // refusals; it outlives the IO it claims (a product claims its children's
  // IOs), and a claim is never given back.
  void claimFor(const Node& owner);
  const Node* claimant() const { return claimant_.load(std::memory_order_acquire); }
  // The write gate's question (core/WriteGate.h): why the outside writer may
  // not set the IO now, or "" when it may. Ownership, then "readonly" (unless
  // the writer is granted past it), then the policy's permit, then the login.
  std::string writeRefusal(const OutsideWriter& writer) const;

  // Forwarders to the value field; false, or nothing, without one.
  bool isBool() const;
  bool isFloatingPoint() const;
  bool isDouble() const;
  bool isInteger() const;
  bool isString() const;
  void formatValue(std::string& out, StringView format) const;
  // The value as shown: with "{:<format>}" when the format is set and not
  // empty, else "{}"; empty without a value field.
  void displayText(std::string& out) const;
  std::string displayString() const;

 private:
  // The flags first: they fill the padding at the end of the node.
  bool policyWatched_ = false;
  // The permissions name a policy that does not exist (fail closed).
  std::atomic<bool> policyMissing_{false};
  std::atomic<bool> loginRequired_{false};
  std::atomic<PermissionPolicy*> policy_{nullptr};
  std::atomic<const Node*> claimant_{nullptr};
  // The manager this IO is registered with as an expression symbol, so that
  // it can leave it when it goes away.
  friend class ExpressionManager;
  std::atomic<ExpressionManager*> expressionManager_{nullptr};

 protected:
  // Leaves the expression symbol and the policy, which would otherwise read
  // the value for its hash. Once: a second call finds nothing bound. IO<T>
  // calls it before its value field goes; ~IOBase covers an IO without one.
  void leaveBindings();

  // Written by takeSnapshot on the control loop; read in place by expressions
  // on other threads, so both sides access it atomically.
  alignas(std::atomic_ref<double>::required_alignment) double snapshot_ = 0.0;

 public:
  ValueTypeField value_type{this};
  PermissionsField permissions{this};
  ReadonlyField readonly{this};
  WritableField writable{this};
  UnitsField units{this};
  FormatField format{this};
  StoreField store{this};
  SymbolField symbol{this};
  PlaceholderField placeholder{this};
};
