/*
 * Mirrors the parameters of a motor drive as IO children of a Modbus node. The constructor
 * connects both directions: each process event that the base class passes to a child while
 * connected reads that child's registers, and a change of a writable child queues a write. Motion
 * task, homing and related writes go out only while positionMode() holds. The completion flag of a
 * motion task is derived from the polled status word, and starts_, settledStarts_ and the queue of
 * writes decide whether that word is recent enough to be used.
 */
#include "modbus/Kollmorgen.h"

#include <cmath>

#include "core/NodeFactory.h"
#include "core/member.h"
#include "formats/HTML.h"

namespace {

NodeFactory::Registration<Kollmorgen> kollmorgen_registration("kollmorgen");

using R = Kollmorgen::Registers;

VTree readonly(VTree tree) { return tree.set("readonly", "true"); }

}  // namespace

// The initializer list builds the IO fields before the body connects handlers to them. The
// handlers keep this and references to the fields, so no field may go away while the poll thread
// can still run one of them.
Kollmorgen::Kollmorgen(const VTree& tree)
    : ModbusSlave(tree),
      home_move(member::tree(this, "home_move", "Home", "Starts a homing procedure; active in opmode 2 (position) only.")
                    .set("icon", "home")),
      mt_complete(readonly(member::tree(this, "mt_complete", "Motion Task Complete",
                                        "Will be set after the motion task has finished it\u2019s \u201ctrajectory\u201d "
                                        "AND the actual position is within the motion task target position window."))),
      mt_move(member::tree(this, "mt_move", "Motion Task", "Starts a motion task; active in opmode 2 (position) only.")),
      mt_load(member::tree(this, "mt_load", "Motion Task Load",
                           "Reads/loads a motion task number from the drive; active in opmode 2 (position) only.")),
      mt_set(member::tree(this, "mt_set", "Motion Task Set",
                          "Sets the motion task in the drive; active in opmode 2 (position) only.")),
      mt_cntl(member::tree(this, "mt_cntl", "Motion task control",
                           "Specifies the motion task control word, which is used by Motion task set and Motion task "
                           "load.")),
      mt_num(member::tree(this, "mt_num", "Motion task number",
                          "Sets the motion task number; active in opmode 2 (position) only.")),
      mt_tnum(member::tree(this, "mt_tnum", "Motion task customer table",
                           "Sets the motion task customer table number; active in opmode 2 (position) only.")),
      pl_fb(readonly(member::tree(this, "pl_fb", "Position", "Reads the position feedback value.").set("units", "\u00b0"))),
      drv_motionstat(readonly(member::tree(this, "drv_motionstat", "Drive Motion Status",
                                           "This command indicates the current status of the drive internal motion"))),
      drv_en(member::tree(this, "drv_en", "Drive enable", "Enables the axis.").set("permissions", "protected")),
      drv_stop(member::tree(this, "drv_stop", "Drive stop", "This command stops all drive motion.")
                   .set("permissions", "protected")),
      drv_cmdsource(member::tree(this, "drv_cmdsource", "Drive command source",
                                 "Command source (service or TCP/IP, fieldbus, gearing, analog input, digital, "
                                 "Bode/program). If set to 3(analog) drv_opmode must be set to 3.")),
      drv_opmode(member::tree(this, "drv_opmode", "Drive operation mode",
                              "Specifies the operation mode of the drive (Current (torque), velocity, position).")
                     .set("permissions", "protected")),
      motor_brakerls(member::tree(this, "motor_brakerls", "Motor brake release",
                                  "Allows a user to release or apply the motor brake.")
                         .set("permissions", "protected")),
      ain_value(readonly(member::tree(this, "ain_value", "Analog in", "Value of the analog input.").set("units", "V"))),
      din1_state(readonly(member::tree(this, "din1_state", "Digital in 1", "Reads digital input 1 state."))),
      fb2_source(member::tree(this, "fb2_source", "Feedback 2 source",
                              "Sets the source for the second feedback input. Choices are the EEO connectors (X9) "
                              "which are RS485 inputs, or the X7 connector\u2019s high speed opto inputs (pins 9 and "
                              "10).")),
      fb2_pin(member::tree(this, "fb2_pin", "Feedback 2 PIN", "Sets gear IN for fb2_p")),
      fb2_pout(member::tree(this, "fb2_pout", "Feedback 2 POUT", "Sets gear OUT for fb2_p")),
      unit_pin(member::tree(this, "unit_pin", "Unit PIN", "Sets gear IN for the unit conversion.")),
      unit_pout(member::tree(this, "unit_pout", "Unit POUT", "Sets gear OUT for the unit conversion.")) {
  // Reads, once per poll cycle while connected.
  const auto read = [this](Node& io, auto reader) { io.get(Service::EVENT_PROCESS).connect(reader); };
  read(mt_cntl, [this] { read_int32(R::kMotionTaskControl, 2, mt_cntl); });
  read(mt_num, [this] { read_low_byte(R::kMotionTaskNumber, 2, mt_num); });
  read(mt_tnum, [this] { read_low_byte(R::kMotionTaskTable, 2, mt_tnum); });
  // Position is the one value that spans four registers, a signed 64-bit count; degrees() converts
  // it before it is stored.
  read(pl_fb, [this] { read_int64_analog(R::kPosition, 4, pl_fb, &Kollmorgen::degrees); });
  read(drv_motionstat, [this] {
    // Settling follows the read directly because the change handler below stays silent when the
    // new status word equals the old one. A read that returns false leaves the decision to a later
    // cycle.
    if (read_int32(R::kMotionStatus, 2, drv_motionstat)) settleMotionTask();
  });
  read(drv_cmdsource, [this] { read_low_byte(R::kCommandSource, 2, drv_cmdsource); });
  read(drv_opmode, [this] { read_low_byte(R::kOperationMode, 2, drv_opmode); });
  read(ain_value, [this] { read_voltage_16bit_mv(R::kAnalogInput, 2, ain_value); });
  read(din1_state, [this] { read_low_byte(R::kDigitalInput1, 2, din1_state); });
  read(fb2_source, [this] { read_low_byte(R::kFeedback2Source, 2, fb2_source); });
  read(fb2_pin, [this] { read_int32(R::kFeedback2In, 2, fb2_pin); });
  read(fb2_pout, [this] { read_int32(R::kFeedback2Out, 2, fb2_pout); });
  read(unit_pin, [this] { read_int32(R::kUnitIn, 2, unit_pin); });
  read(unit_pout, [this] { read_int32(R::kUnitOut, 2, unit_pout); });

  // Writes, on every change of value.
  writeOnChange(mt_load, R::kMotionTaskLoad, &modbus::write_low_byte, true);
  writeOnChange(mt_set, R::kMotionTaskSet, &modbus::write_low_byte, true);
  // The control word uses both registers: 0x00010002 goes out as 0x0001 followed by 0x0002.
  writeOnChange(mt_cntl, R::kMotionTaskControl, &modbus::write_int32, true);
  // write_low_byte sends value & 0xFF in the second register and zero in the first, so numbers
  // from 0 to 255 arrive unchanged.
  writeOnChange(mt_num, R::kMotionTaskNumber, &modbus::write_low_byte, true);
  writeOnChange(mt_tnum, R::kMotionTaskTable, &modbus::write_low_byte, true);
  // From here on the writes pass false: they go out in whatever operation mode the drive is. The
  // mode itself has to be among them, or position mode could not be entered from another mode.
  writeOnChange(drv_en, R::kDriveEnable, &modbus::write_low_byte, false);
  writeOnChange(drv_stop, R::kDriveStop, &modbus::write_low_byte, false);
  writeOnChange(drv_cmdsource, R::kCommandSource, &modbus::write_low_byte, false);
  writeOnChange(drv_opmode, R::kOperationMode, &modbus::write_low_byte, false);
  writeOnChange(motor_brakerls, R::kBrakeRelease, &modbus::write_word, false);
  writeOnChange(fb2_source, R::kFeedback2Source, &modbus::write_low_byte, false);
  writeOnChange(fb2_pin, R::kFeedback2In, &modbus::write_int32, false);
  writeOnChange(fb2_pout, R::kFeedback2Out, &modbus::write_int32, false);
  writeOnChange(unit_pin, R::kUnitIn, &modbus::write_int32, false);
  writeOnChange(unit_pout, R::kUnitOut, &modbus::write_int32, false);

  // The button falls back to false inside its own change to true: the press
  // is its change to true, the release writes nothing.
  home_move.get(EVENT_IO_PRESSED).connect([this] {
    // Only the change to true can find the button pressed, so the written value is the constant 1
    // and not the button's value.
    if (positionMode()) queueWrite(R::kHoming, 2, 1, &modbus::write_low_byte);
  });
  mt_move.value.get(EVENT_VALUE_CHANGED).connect([this] {
    if (!positionMode()) return;
    // Cleared before the start is queued, so that the completion of the previous task is not taken
    // for that of the new one.
    mt_complete.value.set(false);
    queueWrite(R::kMotionTaskStart, 2, mt_move.value.get(), &modbus::write_word);
    // Must stay after queueWrite(). Counted first, the start could be seen by settleMotionTask()
    // between the two steps with no write queued yet, and would be settled on a status word from
    // before the start.
    ++starts_;
  });
  drv_motionstat.value.get(EVENT_VALUE_CHANGED).connect([this] {
    // While a start is still queued the status word describes the previous task, so it must not
    // set the flag again; settleMotionTask() catches up once the write has left the queue.
    if (!writeQueued(R::kMotionTaskStart)) mt_complete.value.set(motionTaskComplete(drv_motionstat.value.get()));
  });
}

// Brings mt_complete up to date once for the starts made since the last settling. It is needed
// when the status word reads the same before and after a start, for example 0x800 both times: no
// change event comes, and the flag cleared by the start would stay false.
void Kollmorgen::settleMotionTask() {
  // The start's write is counted as queued before starts_ grows, so a start
  // seen here whose write is no longer queued went out before this read.
  const unsigned starts = starts_.load();
  if (starts == settledStarts_ || writeQueued(R::kMotionTaskStart)) return;
  // Takes the count loaded above and not starts_ again: a start made in the meantime stays
  // unsettled and is handled in a later cycle. Several starts seen together, say a count going
  // from 1 to 3, are settled in one pass.
  settledStarts_ = starts;
  mt_complete.value.set(motionTaskComplete(drv_motionstat.value.get()));
}

// The base destructor also stops and joins the poll thread, but it runs after the fields of this
// class are destroyed. The thread's handlers use those fields, so it has to end here first.
Kollmorgen::~Kollmorgen() {
  poll.Context::stop();
  poll.join();
}

// Sends the value as an int over two registers through form. The handler holds io by reference, so
// io must be a field of this node. The mode is checked at the moment of the change: a change made
// outside position mode is dropped and not sent later.
template <typename T>
void Kollmorgen::writeOnChange(IO<T>& io, int address, bool (*form)(modbus_t*, int, int, int), bool positionModeOnly) {
  io.value.get(EVENT_VALUE_CHANGED).connect([this, &io, address, form, positionModeOnly] {
    if (positionModeOnly && !positionMode()) return;
    queueWrite(address, 2, static_cast<int>(io.value.get()), form);
  });
}

// One degree is 2^20 counts, so 94371840 gives 90, and 471859200 (450 degrees) also gives 90. fmod
// keeps the sign: -94371840 gives -90, and results lie strictly between -360 and 360.
double Kollmorgen::degrees(std::int64_t counts) { return std::fmod(static_cast<double>(counts) * 0x1p-20, 360.0); }

// Tests bit 11 alone: 0x0C00 is complete, 0x0400 is not.
bool Kollmorgen::motionTaskComplete(int status) { return (status & 0x800) != 0; }

HTML& Kollmorgen::renderContentHTML(HTML& element) const {
  // Returns the fieldset so that a caller can append children that need another form than the
  // preview, as the IO section does with din1_state.
  const auto previews = [&element](const char* legend, std::initializer_list<const IOBase*> ios) -> HTML& {
    HTML& fieldset = element.addFieldset("column gaps input", legend);
    for (const IOBase* io : ios) io->renderPreviewHTML(fieldset);
    return fieldset;
  };
  previews("Connection", {&connected, &ip});
  HTML& motion = element.addFieldset("column gaps input", "Motion Task");
  home_move.renderInputHTML(motion);
  mt_complete.renderPreviewHTML(motion);
  mt_move.renderPreviewHTML(motion);
  previews("Drive", {&drv_motionstat, &pl_fb, &drv_en, &drv_stop, &drv_cmdsource, &drv_opmode, &motor_brakerls});
  HTML& io = previews("IO", {&ain_value});
  din1_state.renderInputHTML(io);
  previews("Units", {&unit_pin, &unit_pout, &fb2_source, &fb2_pin, &fb2_pout});
  return element;
}
