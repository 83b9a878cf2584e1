#pragma once
// The process signals that every dose controller's block carries, and the
// shape of the dose controllers' periodic read of their block. The blocks
// differ in layout, so both are templated on the block type `Registers`:
// a plain struct whose input records `in_gate`, `in_safety`,
// `in_point_start` (three words each) and output records
// `out_point_started`, `out_point_done`, `out_dose_enable`, `out_q_pulse`
// (two words each) the controller `Owner` binds to its signal nodes of the
// same names.

#include <cstdint>

namespace dose_signals {

// The words of a record, as a signal node takes them.
template <typename Record>
std::uint32_t* record_words(Record& record) {
  return reinterpret_cast<std::uint32_t*>(&record);
}

// Binds the seven signals to their records (and updates them from there).
template <typename Owner, typename Registers>
void bind(Owner& owner, Registers& block) {
  owner.in_gate.setSignal(record_words(block.in_gate));
  owner.in_safety.setSignal(record_words(block.in_safety));
  owner.in_point_start.setSignal(record_words(block.in_point_start));
  owner.out_point_started.setSignal(record_words(block.out_point_started));
  owner.out_point_done.setSignal(record_words(block.out_point_done));
  owner.out_dose_enable.setSignal(record_words(block.out_dose_enable));
  owner.out_q_pulse.setSignal(record_words(block.out_q_pulse));
}

// The read of the block that follows the base's periodic read: nothing
// without a block (none attached, or the register lock held); else the
// signals bound, then `read` of the block's own fields.
template <typename Owner, typename Registers, typename Read>
void read_block(Owner& owner, Registers* block, Read&& read) {
  if (!block) return;
  bind(owner, *block);
  read(*block);
}

}  // namespace dose_signals
