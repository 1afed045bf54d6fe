"""uartmem serve in the end-to-end tests: the server started on a sim and
its printed addresses read, stopped at the end of the test."""
import os
import signal
import subprocess

import pytest

from conftest import CLI, ON_WINE, SIM, die_with_parent

native_only = pytest.mark.skipif(ON_WINE, reason="the tool's serve runs natively")
SERVER = os.path.join(os.path.dirname(SIM), "uartmem-serve")


class Served:
    def __init__(self, sim, *flags, port=None):
        """Serves the sim's port, or `port` (a network port that reaches it)."""
        self.sim = sim
        port = port or sim.device
        command = [SERVER, "-p", port] if ON_WINE else [CLI, "-p", port, "serve"]
        self.proc = subprocess.Popen([*command, *flags],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True,
                                     preexec_fn=die_with_parent)
        self.addresses = {}
        wanted = {"records", "gdb"} & {f.lstrip("-").replace("listen", "records") for f in flags}
        wanted = wanted or {"records"}
        while wanted - set(self.addresses):
            line = self.proc.stdout.readline()
            if not line:
                raise RuntimeError("serve printed no address: " + self.proc.stderr.read())
            kind, where = line.split()
            self.addresses[kind] = where

    @property
    def records(self):
        return "tcp://" + self.addresses["records"]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=20)
        return rc, self.proc.stderr.read()


@pytest.fixture
def serve(sim):
    started = []

    def start(*flags, sim_flags=()):
        s = Served(sim(*sim_flags), *flags)
        started.append(s)
        return s

    yield start
    for s in started:
        if s.proc.poll() is None:
            s.stop()
