#pragma once
// Holding registers of a Modbus TCP device as values of a few fixed forms,
// over the library's client context. The device nodes call these from their
// poll thread and need no error handling of their own: every function takes
// a null context (false at once, no log, no pause), logs its own failure as
// one "Error: " line and reports success as a bool; none throws (but a read
// given an empty callback raises the bad-function-call error after a
// successful transfer).
//
// Word order: a value over several registers has its most significant word
// at the lowest address. With w0, w1, ... the words at address, address + 1:
//  - word:       read w1 (unsigned);           write 0, value & 0xFFFF
//  - low byte:   read w1 & 0xFF;               write 0, value & 0xFF
//  - int32:      read (w0 << 16) | w1 (signed); write value >> 16, value & 0xFFFF
//  - millivolts: read w1 as signed 16 bits, in volts (single precision)
//  - int64:      four words, most significant first, both ways.
// `count` is the number of registers transferred, the caller's choice; a
// converting read that transfers fewer words than its form sees zeros for
// the missing ones, and a write of more words than its form sends zeros
// after them.
//
// Reads use function 3 (Read Holding Registers), writes function 16 (Write
// Multiple Registers), with the library's defaults of a TCP context (unit
// 255, 0.5 s response time-out). Pauses keep a failing device from being
// hammered: 10 ms after every read, 100 ms more after a failed one, 1 s
// after a failed write. They go through one sleep function that tests may
// replace.
//
// `connect` switches on the library's link and protocol recovery, so a
// broken connection is closed and opened again inside later requests on the
// same context. A request that finds its connection closed or reset (by the
// device, or by the library after a failed recovery) opens it once before it
// is sent and fails at once when the device refuses: the library's own
// recovery would resend every 0.5 s until the device is back, holding the
// caller for as long as the device is off.
//
// Threads: no state but the two seams; one context is used by one thread at
// a time. The pauses block the calling thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

// The library's client context (its own header stays in the sources: it
// defines ON, OFF, TRUE and FALSE as macros).
typedef struct _modbus modbus_t;

namespace modbus {

constexpr int kDefaultPort = 502;

// A TCP context for the IPv4 address and port; no connection yet. Null on
// failure (logged "... modbus_new_tcp").
modbus_t* new_tcp(const std::string& ip, int port = kDefaultPort);
// Link and protocol recovery on, then connects (failure logged "... modbus_connect").
bool connect(modbus_t* context);
// Closes the connection; false only for a null context.
bool close(modbus_t* context);
// Releases the context; false only for a null context.
bool free(modbus_t* context);

bool read_registers(modbus_t* context, int address, int count, std::uint16_t* words);
bool read_word(modbus_t* context, int address, int count, const std::function<void(std::uint16_t)>& callback);
bool read_low_byte(modbus_t* context, int address, int count, const std::function<void(int)>& callback);
bool read_int32(modbus_t* context, int address, int count, const std::function<void(int)>& callback);
bool read_millivolts(modbus_t* context, int address, int count, const std::function<void(float)>& callback);
bool read_int64(modbus_t* context, int address, int count, const std::function<void(std::int64_t)>& callback);

bool write_registers(modbus_t* context, int address, int count, const std::uint16_t* words);
bool write_word(modbus_t* context, int address, int count, int value);
bool write_low_byte(modbus_t* context, int address, int count, int value);
bool write_int32(modbus_t* context, int address, int count, int value);
bool write_int64(modbus_t* context, int address, int count, std::int64_t value);

// --- seams ---------------------------------------------------------------------
// The pause after bus traffic; null puts back the real sleep. Set it before
// the threads that pause start.
using SleepFunction = void (*)(std::chrono::milliseconds pause);
void set_sleep(SleepFunction sleep);
// Called with every context that `free` releases, right before it goes;
// null for none.
using ReleaseObserver = void (*)(modbus_t* context);
void set_release_observer(ReleaseObserver observer);

}  // namespace modbus
