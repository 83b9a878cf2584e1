/* A Channel Access client on the packaged client library, for the server's
 * tests. It does one thing per run and prints what it received, one fact per
 * line, for the test to read:
 *
 *   epics_ca_client info PV                  type, count, read and write access
 *   epics_ca_client get PV TYPE [COUNT]      a ca_array_get of a DBR type
 *   epics_ca_client put PV TYPE VALUE        a ca_put (VALUE as text or number)
 *   epics_ca_client putcb PV TYPE VALUE      a ca_put_callback and its status
 *   epics_ca_client monitor PV TYPE N        the first N events of a subscription
 *   epics_ca_client access PV SWITCH VALUE   writes VALUE to SWITCH (which changes
 *                                            PV's write access) and reports the
 *                                            access-rights events of PV, then a
 *                                            ca_put_callback to PV
 *   epics_ca_client cycles PV N              N times: connect, subscribe, drop
 *   epics_ca_client churn PV N               N times on one circuit: create a
 *                                            channel, wait for it, clear it
 *   epics_ca_client row PV TYPE PUTTYPE VALUE  info, a get of TYPE, a ca_put
 *                                            of VALUE as PUTTYPE, and the get again
 *
 * Every wait is bounded; a wait that runs out prints "timeout" and the client
 * exits with 2. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "ca_client_api.h"

static const double kWait = 10.0;

static int connected;
static int rights_events;
static int last_write_access = -1;
static int events_seen;
static int put_done;
static int put_status;

static void on_connection(struct connection_handler_args args) {
  (void)args.chid;
  connected = args.op == CA_OP_CONN_UP;
}

static void on_rights(struct access_rights_handler_args args) {
  ++rights_events;
  last_write_access = args.ar.write_access;
  printf("rights read=%u write=%u\n", args.ar.read_access, args.ar.write_access);
  fflush(stdout);
}

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

/* Runs the library's callbacks until *flag is set or the wait runs out. */
static int wait_for(const int* flag, int value) {
  const double end = now() + kWait;
  while (*flag != value) {
    if (now() > end) return 0;
    ca_pend_event(0.01);
  }
  return 1;
}

static void timeout(const char* what) {
  printf("timeout %s\n", what);
  fflush(stdout);
  exit(2);
}

static chid connect_to(const char* name) {
  chid channel = 0;
  connected = 0;
  if (ca_create_channel(name, on_connection, 0, 0, &channel) != ECA_NORMAL) timeout("create");
  if (!wait_for(&connected, 1)) timeout("connect");
  return channel;
}

/* The part of each form before its value, as the protocol lays it out. */
static size_t header_size(long type) {
  const long v = type % 7;
  switch (type / 7) {
    case 0: return 0;
    case 1: return v == 4 ? 5 : v == 6 ? 8 : 4;
    case 2: return 12 + (v == 1 || v == 3 ? 2 : v == 4 ? 3 : v == 6 ? 4 : 0);
    default: {
      const size_t limits = type / 7 == 3 ? 6 : 8;
      switch (v) {
        case 0: return 4;
        case 3: return 4 + 2 + 16 * 26;
        case 1: return 4 + 8 + limits * 2;
        case 4: return 4 + 8 + limits + 1;
        case 5: return 4 + 8 + limits * 4;
        case 2: return 4 + 4 + 8 + limits * 4;
        default: return 4 + 4 + 8 + limits * 8;
      }
    }
  }
}

static size_t element_size(long type) {
  switch (type % 7) {
    case 0: return 40;
    case 1: case 3: return 2;
    case 4: return 1;
    case 2: case 5: return 4;
    default: return 8;
  }
}

/* Prints a value of any form as "status= severity= stamp= units= precision=
 * count= values=". */
static void print_value(const char* prefix, long type, long count, const void* dbr) {
  const unsigned char* p = dbr;
  const long v = type % 7;
  const long form = type / 7;
  short status = 0, severity = 0, precision = 0;
  unsigned sec = 0, nsec = 0;
  char units[9] = "";
  if (form > 0) {
    memcpy(&status, p, 2);
    memcpy(&severity, p + 2, 2);
  }
  if (form == 2) {
    memcpy(&sec, p + 4, 4);
    memcpy(&nsec, p + 8, 4);
  }
  if (form >= 3 && v != 0 && v != 3) {
    const size_t at = v == 2 || v == 6 ? 8 : 4;
    memcpy(units, p + at, 8);
    units[8] = 0;
    if (v == 2 || v == 6) memcpy(&precision, p + 4, 2);
  }
  printf("%s type=%ld status=%d severity=%d stamp=%u.%09u units=%s precision=%d count=%ld values=", prefix, type,
         status, severity, sec, nsec, units, precision, count);
  const unsigned char* value = p + header_size(type);
  for (long i = 0; i < count; ++i) {
    const unsigned char* e = value + i * element_size(type);
    if (i > 0) printf(",");
    switch (v) {
      case 0: printf("%.40s", (const char*)e); break;
      case 1: { short x; memcpy(&x, e, 2); printf("%d", x); break; }
      case 2: { float x; memcpy(&x, e, 4); printf("%.9g", x); break; }
      case 3: { unsigned short x; memcpy(&x, e, 2); printf("%u", x); break; }
      case 4: printf("%u", *e); break;
      case 5: { int x; memcpy(&x, e, 4); printf("%d", x); break; }
      default: { double x; memcpy(&x, e, 8); printf("%.17g", x); break; }
    }
  }
  printf("\n");
  fflush(stdout);
}

/* A value of a plain type from its text. */
static void parse_value(long type, const char* text, unsigned char* out) {
  memset(out, 0, 40);
  switch (type) {
    case 0: strncpy((char*)out, text, 39); break;
    case 1: { short x = (short)strtol(text, 0, 10); memcpy(out, &x, 2); break; }
    case 2: { float x = strtof(text, 0); memcpy(out, &x, 4); break; }
    case 3: { unsigned short x = (unsigned short)strtoul(text, 0, 10); memcpy(out, &x, 2); break; }
    case 4: out[0] = (unsigned char)strtol(text, 0, 10); break;
    case 5: { int x = (int)strtol(text, 0, 10); memcpy(out, &x, 4); break; }
    default: { double x = strtod(text, 0); memcpy(out, &x, 8); break; }
  }
}

static void get(chid channel, long type, unsigned long count, const char* prefix) {
  if (count == 0) count = ca_element_count(channel);
  void* buffer = calloc(1, header_size(type) + count * element_size(type) + 8);
  int status = ca_array_get(type, count, channel, buffer);
  if (status == ECA_NORMAL) status = ca_pend_io(kWait);
  if (status != ECA_NORMAL)
    printf("%s failed status=%d message=%s\n", prefix, status, ca_message(status));
  else
    print_value(prefix, type, (long)count, buffer);
  free(buffer);
}

static void put(chid channel, long type, const char* text) {
  unsigned char value[40];
  parse_value(type, text, value);
  int status = ca_put(type, channel, value);
  if (status == ECA_NORMAL) status = ca_pend_io(kWait);
  printf("put status=%d\n", status);
}

static void info(chid channel) {
  printf("info type=%d count=%lu read=%u write=%u\n", ca_field_type(channel), ca_element_count(channel),
         ca_read_access(channel), ca_write_access(channel));
}

static void on_put(struct event_handler_args args) {
  put_status = args.status;
  put_done = 1;
}

static void on_event(struct event_handler_args args) {
  char prefix[32];
  snprintf(prefix, sizeof prefix, "event %d", events_seen + 1);
  if (args.status != ECA_NORMAL)
    printf("%s failed status=%d\n", prefix, args.status);
  else
    print_value(prefix, args.type, args.count, args.dbr);
  ++events_seen;
}

static int put_callback(chid channel, long type, const char* text) {
  unsigned char value[40];
  parse_value(type, text, value);
  put_done = 0;
  const int status = ca_array_put_callback(type, 1, channel, value, on_put, 0);
  if (status != ECA_NORMAL) {
    printf("putcb status=%d message=%s\n", status, ca_message(status));
    return status;
  }
  if (!wait_for(&put_done, 1)) timeout("put callback");
  printf("putcb status=%d message=%s\n", put_status, ca_message(put_status));
  return put_status;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s info|get|put|putcb|monitor|access|cycles PV ...\n", argv[0]);
    return 1;
  }
  const char* mode = argv[1];
  const char* name = argv[2];
  setvbuf(stdout, 0, _IOLBF, 0);

  if (strcmp(mode, "cycles") == 0) {
    const int n = argc > 3 ? atoi(argv[3]) : 1;
    for (int i = 0; i < n; ++i) {
      ca_context_create(ca_disable_preemptive_callback);
      chid channel = connect_to(name);
      evid subscription;
      events_seen = 0;
      ca_create_subscription(6, 1, channel, DBE_VALUE, on_event, 0, &subscription);
      if (!wait_for(&events_seen, 1)) timeout("first event");
      /* The circuit goes with the context, channel and monitor still open. */
      ca_context_destroy();
    }
    printf("cycles done=%d\n", n);
    return 0;
  }

  if (strcmp(mode, "churn") == 0) {
    const int n = argc > 3 ? atoi(argv[3]) : 1;
    ca_context_create(ca_disable_preemptive_callback);
    /* The library closes a circuit whose last channel is cleared, and a
     * channel created while it closes waits for the next search: one
     * channel stays open so that the circuit does. */
    chid anchor = connect_to(name);
    for (int i = 0; i < n; ++i) {
      chid channel = connect_to(name);
      ca_clear_channel(channel);
      ca_flush_io();
    }
    ca_clear_channel(anchor);
    ca_pend_event(0.1);
    printf("churn done=%d\n", n);
    ca_context_destroy();
    return 0;
  }

  ca_context_create(ca_disable_preemptive_callback);
  chid channel = connect_to(name);
  if (strcmp(mode, "info") == 0) {
    info(channel);
  } else if (strcmp(mode, "get") == 0 && argc > 3) {
    get(channel, atol(argv[3]), argc > 4 ? strtoul(argv[4], 0, 10) : 0, "get");
  } else if (strcmp(mode, "put") == 0 && argc > 4) {
    put(channel, atol(argv[3]), argv[4]);
  } else if (strcmp(mode, "row") == 0 && argc > 5) {
    info(channel);
    get(channel, atol(argv[3]), 0, "get");
    put(channel, atol(argv[4]), argv[5]);
    get(channel, atol(argv[3]), 0, "after");
  } else if (strcmp(mode, "putcb") == 0 && argc > 4) {
    put_callback(channel, atol(argv[3]), argv[4]);
  } else if (strcmp(mode, "monitor") == 0 && argc > 4) {
    const long type = atol(argv[3]);
    const int n = atoi(argv[4]);
    evid subscription;
    events_seen = 0;
    ca_create_subscription(type, 0, channel, DBE_VALUE, on_event, 0, &subscription);
    if (!wait_for(&events_seen, n)) timeout("events");
    ca_clear_subscription(subscription);
  } else if (strcmp(mode, "access") == 0 && argc > 4) {
    ca_replace_access_rights_event(channel, on_rights);
    if (!wait_for(&rights_events, 1)) timeout("first rights");
    const int before = (int)ca_write_access(channel);
    chid control = connect_to(argv[3]);
    unsigned char value[40];
    parse_value(5, argv[4], value);
    ca_put(5, control, value);
    ca_flush_io();
    if (!wait_for(&last_write_access, !before)) timeout("rights change");
    printf("write_access=%u\n", ca_write_access(channel));
    put_callback(channel, 6, "7");
  } else {
    fprintf(stderr, "unknown mode or missing arguments\n");
    return 1;
  }
  ca_clear_channel(channel);
  ca_context_destroy();
  return 0;
}
