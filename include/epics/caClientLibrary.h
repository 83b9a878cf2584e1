#pragma once
// The calls of the packaged Channel Access client library (libca) that the
// client component makes. Debian ships the library's shared object without
// its headers, so the documented interface is declared here, without the
// headers' macros: the server layer has constants of the same names.

extern "C" {

struct oldChannelNotify;
struct oldSubscription;
using chid = oldChannelNotify*;
using evid = oldSubscription*;
using chtype = long;
using capri = unsigned;

struct connection_handler_args {
  oldChannelNotify* chid;
  long op;
};
using caCh = void(connection_handler_args args);

struct event_handler_args {
  void* usr;
  oldChannelNotify* chid;
  long type;
  long count;
  const void* dbr;
  int status;
};
using caEventCallBackFunc = void(event_handler_args args);

struct exception_handler_args {
  void* usr;
  oldChannelNotify* chid;
  long type;
  long count;
  void* addr;
  long stat;
  long op;
  const char* ctx;
  const char* pFile;
  unsigned lineNo;
};
using caExceptionHandler = void(exception_handler_args args);

enum ca_preemptive_callback_select { ca_disable_preemptive_callback, ca_enable_preemptive_callback };

int ca_context_create(ca_preemptive_callback_select select);
void ca_context_destroy(void);
int ca_add_exception_event(caExceptionHandler* handler, void* user);
int ca_create_channel(const char* name, caCh* connection, void* user, capri priority, chid* channel);
int ca_clear_channel(chid channel);
int ca_create_subscription(chtype type, unsigned long count, chid channel, long mask, caEventCallBackFunc* event,
                           void* user, evid* subscription);
int ca_clear_subscription(evid subscription);
int ca_array_put(chtype type, unsigned long count, chid channel, const void* value);
int ca_pend_event(double timeout);
int ca_flush_io(void);
short ca_field_type(chid channel);
unsigned long ca_element_count(chid channel);
const char* ca_name(chid channel);
void* ca_puser(chid channel);
void ca_signal(long status, const char* message);

}  // extern "C"

namespace ca_client {

inline constexpr int kNormal = 1;            // ECA_NORMAL
inline constexpr int kNotThreaded = 458;     // ECA_NOTTHREADED
inline constexpr int kAllocMem = 48;         // ECA_ALLOCMEM
inline constexpr long kConnectionUp = 6;     // CA_OP_CONN_UP
inline constexpr long kConnectionDown = 7;   // CA_OP_CONN_DOWN
inline constexpr long kValueMask = 1;        // DBE_VALUE
inline constexpr capri kPriorityMax = 99;   // CA_PRIORITY_MAX
inline constexpr chtype kString = 0;         // DBR_STRING

// The library's own reporter ends the process for a status that is neither
// a success nor a warning (its severity is in the low three bits).
inline constexpr bool signal_returns(long status) { return (status & 1) != 0 || (status & 7) == 0; }

}  // namespace ca_client
