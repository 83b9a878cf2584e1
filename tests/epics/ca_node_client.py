"""The packaged Python Channel Access client against the program's server.

Run by the tests with EPICS_CA_ADDR_LIST, EPICS_CA_AUTO_ADDR_LIST and
EPICS_CA_SERVER_PORT set. One mode per run; every line it prints is one fact
for the test to read, and every wait is bounded:

  get NAME...            "get NAME VALUE" (VALUE "None" when nothing came)
  ctrl NAME              "ctrl type=... count=... units=... precision=..."
  put NAME=VALUE...      caput with wait, one "put NAME ok" or
                         "put NAME refused MESSAGE" per value
  access NAME            "access write=..." once connected, then waits for
                         the write access to change and prints it again
  monitor NAME N         "monitor VALUE" per event until N different values
"""
import sys
import threading
import time

import epics

WAIT = 10.0


def say(text):
    print(text, flush=True)


def connect(name):
    pv = epics.PV(name, connection_timeout=WAIT)
    if not pv.wait_for_connection(timeout=WAIT):
        say(f"timeout {name}")
        sys.exit(2)
    return pv


def number_or_text(text):
    try:
        return float(text)
    except ValueError:
        return text


mode = sys.argv[1]
if mode == "get":
    for name in sys.argv[2:]:
        try:
            value = epics.caget(name, timeout=2.0)
        except Exception:  # the client raises on a failed read
            value = None
        say(f"get {name} {value!r}")
elif mode == "ctrl":
    pv = connect(sys.argv[2])
    ctrl = pv.get_ctrlvars(timeout=WAIT) or {}
    # The client marks the channel connected before its connection callback
    # has filled in the type: on a loaded machine the type can still read
    # "unknown" here for a while.
    deadline = time.monotonic() + WAIT
    while pv.type == "unknown" and time.monotonic() < deadline:
        time.sleep(0.02)
    say(f"ctrl type={pv.type} count={pv.count} units={ctrl.get('units')!r} precision={ctrl.get('precision')}")
elif mode == "put":
    for item in sys.argv[2:]:
        name, value = item.split("=", 1)
        try:
            status = epics.caput(name, number_or_text(value), wait=True, timeout=WAIT)
            say(f"put {name} ok" if status == 1 else f"put {name} refused status={status}")
        except Exception as error:  # the client raises on a refused put
            say(f"put {name} refused {str(error).strip()}")
elif mode == "access":
    changed = threading.Event()
    rights = []

    def on_access(read_access, write_access, pv=None):
        rights.append(write_access)
        if len(set(rights)) > 1:
            changed.set()

    pv = epics.PV(sys.argv[2], connection_timeout=WAIT, access_callback=on_access)
    if not pv.wait_for_connection(timeout=WAIT):
        say(f"timeout {sys.argv[2]}")
        sys.exit(2)
    say(f"access write={pv.write_access}")
    if changed.wait(timeout=30.0):
        say(f"access write={pv.write_access}")
elif mode == "monitor":
    name, wanted = sys.argv[2], int(sys.argv[3])
    seen = []
    lock = threading.Lock()
    done = threading.Event()

    def on_value(value=None, **kw):
        with lock:
            say(f"monitor {value}")
            if value not in seen:
                seen.append(value)
            if len(seen) >= wanted:
                done.set()

    pv = connect(name)
    pv.add_callback(on_value)
    done.wait(timeout=30.0)
else:
    say(f"unknown mode {mode}")
    sys.exit(1)
epics.ca.finalize_libca()
