"""The packaged Python Channel Access client against the test server.

Run by the server's tests with EPICS_CA_ADDR_LIST, EPICS_CA_AUTO_ADDR_LIST
and EPICS_CA_SERVER_PORT set; prints "ok <check>" per check that holds and
exits with 1 at the first that does not. Every wait is bounded.
"""
import sys
import threading
import time

import epics

WAIT = 10.0


def check(name, condition, detail=""):
    if not condition:
        print(f"failed {name} {detail}", flush=True)
        sys.exit(1)
    print(f"ok {name}", flush=True)


def wait_until(condition, limit=WAIT):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if condition():
            return True
        time.sleep(0.01)
    return condition()


# A double with units "MU": its value, units and precision.
value = epics.caget("test:double", timeout=WAIT)
if value is None:
    # The Python library's first get can lose its answer in its own callback
    # (a type error inside it, seen once on a loaded machine); a second get
    # asks the server again, and a server that does not answer still fails.
    value = epics.caget("test:double", timeout=WAIT)
check("caget", value is not None and abs(value - 0.1) < 1e-6, repr(value))
pv = epics.PV("test:double", connection_timeout=WAIT)
check("connect", pv.wait_for_connection(timeout=WAIT))
ctrl = pv.get_ctrlvars(timeout=WAIT)
check("ctrlvars", ctrl is not None and ctrl.get("units") == "MU" and ctrl.get("precision") == 4, repr(ctrl))

# One event per change, none for a write of the same value.
events = []
lock = threading.Lock()


def on_event(value=None, **kw):
    with lock:
        events.append(value)


epics.camonitor("test:double", callback=on_event)
# The monitor may or may not report the value it starts with; only the
# changes after it count.
time.sleep(0.5)
with lock:
    events.clear()
check("caput", epics.caput("test:double", 1.0, wait=True, timeout=WAIT) == 1)
check("caput same", epics.caput("test:double", 1.0, wait=True, timeout=WAIT) == 1)
check("caput new", epics.caput("test:double", 1.25, wait=True, timeout=WAIT) == 1)
check("events", wait_until(lambda: 1.25 in events), repr(events))
# Anything more would have come before the last write's event.
time.sleep(0.3)
with lock:
    check("camonitor", [round(v, 6) for v in events] == [1.0, 1.25], repr(events))
epics.camonitor_clear("test:double")

# A name the server does not know: no connection within the wait.
start = time.monotonic()
missing = epics.caget("test:nothing", timeout=2.0)
check("unknown", missing is None and time.monotonic() - start < 30, repr(missing))
epics.ca.finalize_libca()
