/* The calls of the packaged Channel Access client library (libca) that the
 * test client makes. Debian ships the library's shared object without its
 * headers, so the client declares the documented interface it uses. */
#ifndef QVA_TESTS_EPICS_CA_CLIENT_API_H
#define QVA_TESTS_EPICS_CA_CLIENT_API_H

/* Declares by hand the C interface through which the test client drives libca: opaque handles for
   channels and subscriptions, the argument structs that handlers take by value, and the calls
   themselves. The compiler cannot check any of it against the library, so field order, field
   widths and parameter types have to match the shared object exactly. Gets, puts and subscriptions
   are queued requests that progress in ca_flush_io, ca_pend_io or ca_pend_event, and without
   preemptive callbacks the handlers run inside such library calls. */
typedef struct oldChannelNotify* chid;
typedef struct oldSubscription* evid;
typedef long chtype;
typedef double ca_real;
typedef unsigned capri;

struct connection_handler_args {
  chid chid;
  long op;
};
typedef void caCh(struct connection_handler_args args);

typedef struct ca_access_rights {
  unsigned read_access : 1;
  unsigned write_access : 1;
} caar;
struct access_rights_handler_args {
  chid chid;
  caar ar;
};
typedef void caArh(struct access_rights_handler_args args);

struct event_handler_args {
  void* usr;
  chid chid;
  long type;
  long count;
  /* Belongs to the library and is valid during the callback alone. A handler has to look at status
     first and read or copy the data before it returns. */
  const void* dbr;
  int status;
};
typedef void caEventCallBackFunc(struct event_handler_args args);

enum ca_preemptive_callback_select { ca_disable_preemptive_callback, ca_enable_preemptive_callback };

#define CA_OP_CONN_UP 6
#define CA_OP_CONN_DOWN 7
#define ECA_NORMAL 1
#define DBE_VALUE 1
#define DBE_LOG 2
#define DBE_ALARM 4

int ca_context_create(enum ca_preemptive_callback_select select);
void ca_context_destroy(void);
int ca_create_channel(const char* name, caCh* connection, void* user, capri priority, chid* channel);
int ca_replace_access_rights_event(chid channel, caArh* handler);
int ca_clear_channel(chid channel);
int ca_array_put(chtype type, unsigned long count, chid channel, const void* value);
int ca_array_put_callback(chtype type, unsigned long count, chid channel, const void* value, caEventCallBackFunc* done,
                          void* user);
/* The buffer is filled later: its content counts once ca_pend_io has returned ECA_NORMAL, and it
   must stay allocated until then. */
int ca_array_get(chtype type, unsigned long count, chid channel, void* value);
int ca_create_subscription(chtype type, unsigned long count, chid channel, long mask, caEventCallBackFunc* event,
                           void* user, evid* subscription);
int ca_clear_subscription(evid subscription);
int ca_pend_event(ca_real timeout);
int ca_pend_io(ca_real timeout);
int ca_flush_io(void);
short ca_field_type(chid channel);
unsigned long ca_element_count(chid channel);
unsigned ca_read_access(chid channel);
unsigned ca_write_access(chid channel);
const char* ca_message(long status);

#define ca_put(type, channel, value) ca_array_put(type, 1, channel, value)
#define ca_put_callback(type, channel, value, done, user) ca_array_put_callback(type, 1, channel, value, done, user)

#endif
