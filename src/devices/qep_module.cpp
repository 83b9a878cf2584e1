/*
 * Turns the settings of a quadrature encoder module into register writes and reads its counter
 * back. Nothing is written until the mapped event runs onMapped, which hooks a handler to each
 * setting, writes the whole configuration and then reports ready. From then on a changed setting
 * rewrites its register. Settings that share a register are packed together from their current
 * values, except in the capture register, which is changed by read, mask and write. A failed write
 * is logged and the sequence goes on.
 */
#include <initializer_list>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "devices/QEPModule.h"
#include "std/logging.h"

namespace {

NodeFactory::Registration<QEPModule> qep_module_registration("qep_module");

VTree qep_module_defaults(const VTree& tree) {
  return VTree()
      .set("detail",
           "Quadrature Encoder Pulse (QEP) module. The QEP module can be used to measure input encoders or as a general "
           "purpose counter.")
      .set("icon", "layout-circle")
      .set("register_size/value", 4096)
      .merge(tree);
}

// Settings built here are marked readonly; capture_enable and unit_timer_enable are built without
// the mark. The module listens for changes to both sorts.
VTree qep_setting(Vertex* owner, const char* name, const char* detail, const char* value) {
  return member::tree(owner, name, nullptr, detail).set("value", value).set("readonly", "true");
}

}  // namespace

QEPModule::QEPModule(const VTree& tree)
    : RegisterComponent(qep_module_defaults(tree)),
      max_counter(qep_setting(this, "max_counter", "Maximum value of counter", "-1")),
      capture_enable(member::tree(this, "capture_enable", nullptr, "Enable/Disable capture").set("value", "false")),
      input_mode(qep_setting(this, "input_mode", "Counter input mode", "0")),
      resolution(qep_setting(this, "resolution", "Count the rising/failing edge or rising edge only", "0")),
      reset_mode(qep_setting(this, "reset_mode", "Counter reset mode", "0")),
      prescaler(qep_setting(this, "prescaler", "Clock prescaler", "0")),
      unit_period(qep_setting(this, "unit_period", "Unit period", "0")),
      interupt_enable(qep_setting(this, "interupt_enable", "Interupt enable", "0")),
      unit_timer_enable(
          member::tree(this, "unit_timer_enable", nullptr, "Enable/Disable unit timer").set("value", "false")),
      capture_latch_mode(qep_setting(this, "capture_latch_mode", "eQEP capture latch mode", "0")) {
  get(EVENT_REGISTERS_MAPPED).connect([this] { onMapped(); });
}

QEPModule::~QEPModule() = default;

// The line comes from the caller, since __LINE__ in here would name this place for each failure.
void QEPModule::logError(int line, const std::string& path, const char* text) const {
  logging::log(0, __FILE__, line, "Error: ", path, text);
}

// The register is read unsigned and taken as signed, so a count that ran below zero shows as
// negative: 0xFFFFFFFF gives -1. On failure position is left as it was.
bool QEPModule::readPosition(std::int32_t& position) const {
  std::uint32_t value = 0;
  if (!read32(QPOSCNT, value)) return false;
  position = static_cast<std::int32_t>(value);
  return true;
}

std::uint16_t QEPModule::decoderControl() const {
  // Input mode 2 with resolution 1 gives 0x8000 | 0x0800 = 0x8800.
  const unsigned word = (unsigned(resolution.value.get()) << 11) | (unsigned(input_mode.value.get()) << 14);
  return static_cast<std::uint16_t>(word & 0xF800);
}

std::uint16_t QEPModule::controlWord() const {
  // Bits 3 and 7 are set whatever the settings. Reset mode 1, latch mode 1 and the unit timer on
  // give 0x1000 | 0x04 | 0x02 | 0x88 = 0x108E.
  const unsigned word = (unsigned(capture_latch_mode.value.get()) << 2) | (unit_timer_enable.value.get() ? 2u : 0u) |
                        (unsigned(reset_mode.value.get()) << 12) | 0x88u;
  return static_cast<std::uint16_t>(word);
}

void QEPModule::writeDecoderControl() {
  if (!write16(QDECCTL, decoderControl()))
    logError(__LINE__, getPath(), " QEPModule error, cannot write QDECCTL register");
}

void QEPModule::writeControl() {
  if (!write16(QEPCTL, controlWord())) logError(__LINE__, getPath(), " QEPModule error, cannot write QEPCTL register");
}

void QEPModule::writeMaxPosition() {
  if (!write32(QPOSMAX, max_counter.value.get()))
    logError(__LINE__, getPath(), " QEPModule error, cannot write QPOSMAX register");
}

void QEPModule::clearPosition() {
  if (!write32(QPOSCNT, 0)) logError(__LINE__, getPath(), " QEPModule error, cannot write QPOSCNT register");
}

// Bits in keep survive, then the bits in add are set. The line is the caller's, so the log tells
// which step failed.
void QEPModule::changeCaptureControl(std::uint16_t keep, std::uint16_t add, int line) {
  std::uint16_t word = 0;
  read16(QCAPCTL, word);
  if (!write16(QCAPCTL, static_cast<std::uint16_t>((word & keep) | add)))
    logError(line, getPath(), " QEPModule error, cannot write QCAPCTL register");
}

void QEPModule::writeCaptureControl() {
  // CEN and the capture prescaler cleared first; the unit prescaler stays.
  changeCaptureControl(0x7F8F, 0, __LINE__);
  // The field cleared above is bits 4 to 6, so the prescaler has to lie in 0 to 7. From 0x8035
  // with prescaler 3 the steps give 0x0005, 0x0035 and, with capture enabled, 0x8035.
  changeCaptureControl(0xFFFF, static_cast<std::uint16_t>(prescaler.value.get() << 4), __LINE__);
  changeCaptureControl(0xFFFF, capture_enable.value.get() ? 0x8000 : 0, __LINE__);
}

void QEPModule::writeCaptureEnable() { changeCaptureControl(0x7FFF, capture_enable.value.get() ? 0x8000 : 0, __LINE__); }

void QEPModule::clearFlags() {
  if (!write16(QCLR, 0x0FFF)) logError(__LINE__, getPath(), " QEPModule error, cannot write EQEP_QCLR register");
}

void QEPModule::writeInterruptEnable() {
  if (!write16(QEINT, interupt_enable.value.get()))
    logError(__LINE__, getPath(), " QEPModule error, cannot write REG_QEINT register");
}

void QEPModule::writeUnitPeriod() {
  if (!write32(QUPRD, unit_period.value.get()))
    logError(__LINE__, getPath(), " QEPModule error, cannot write EQEP_QUPRD register");
  // The timer restarts from 0 so that no count from the old period carries over.
  if (!write32(QUTMR, 0)) logError(__LINE__, getPath(), " QEPModule error, cannot write REG_QUTMR register");
}

void QEPModule::writeAll() {
  clearFlags();
  writeUnitPeriod();
  writeInterruptEnable();
  // Cleared here and not in the setting handlers, so a later change of a setting does not write
  // the position.
  clearPosition();
  writeDecoderControl();
  writeControl();
  writeCaptureControl();
  writeMaxPosition();
  writeCaptureEnable();
}

void QEPModule::onMapped() {
  input_mode.get(EVENT_VALUE_CHANGED).connect([this] { writeDecoderControl(); });
  resolution.get(EVENT_VALUE_CHANGED).connect([this] { writeDecoderControl(); });
  // These three share QEPCTL, so a change to one rebuilds the word from all of them.
  for (IOBase* io : std::initializer_list<IOBase*>{&reset_mode, &capture_latch_mode, &unit_timer_enable})
    io->get(EVENT_VALUE_CHANGED).connect([this] { writeControl(); });
  prescaler.get(EVENT_VALUE_CHANGED).connect([this] { writeCaptureControl(); });
  max_counter.get(EVENT_VALUE_CHANGED).connect([this] { writeMaxPosition(); });
  capture_enable.get(EVENT_VALUE_CHANGED).connect([this] { writeCaptureEnable(); });
  unit_period.get(EVENT_VALUE_CHANGED).connect([this] { writeUnitPeriod(); });
  interupt_enable.get(EVENT_VALUE_CHANGED).connect([this] { writeInterruptEnable(); });
  // Picks up settings changed before the handlers were connected; ready is emitted after these
  // writes.
  writeAll();
  emit(EVENT_READY);
}
