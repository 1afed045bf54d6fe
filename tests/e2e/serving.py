"""uartmem serve in the end-to-end tests: the server started on a sim and
its printed addresses read, stopped at the end of the test. Natively the
tool's serve; under Wine the Windows tool's (which runs uartmem-serve.exe
beside it) on the sim's COM port. Its clients are native programs either
way: the native tool (CLIENT) and gdb-multiarch."""
import os
import signal
import subprocess

import pytest

from conftest import CLI, ON_WINE, SIM, _command, _env, die_with_parent

native_only = pytest.mark.skipif(ON_WINE, reason="natively only")
# The server's program beside the tool.
SERVER = os.path.join(os.path.dirname(CLI), "uartmem-serve.exe" if ON_WINE else "uartmem-serve")
# The native build's tool, beside its uartmem-sim.
CLIENT = os.path.join(os.path.dirname(SIM), "uartmem")
# What a stop gives: SIGTERM's 0 natively. Wine ends a program on SIGTERM
# without a word, so there the stop is Ctrl-C (SIGINT to the server's
# process group, as a terminal sends it), and 130.
STOPPED = 130 if ON_WINE else 0


def client(*args, timeout=120):
    """The native tool, as a client of the server."""
    return subprocess.run([CLIENT, *[str(a) for a in args]], capture_output=True, text=True,
                          timeout=timeout, stdin=subprocess.DEVNULL)


class Served:
    def __init__(self, sim, *flags, port=None):
        """Serves the sim's port, or `port` (a network port that reaches it)."""
        self.sim = sim
        self.port = port or sim.port
        wanted = {"records", "gdb"} & {f.lstrip("-").replace("listen", "records") for f in flags}
        # On a loaded machine Wine now and then fails to start a program
        # (CreateProcess gives 1359): that start, and only that, is tried again.
        for _ in range(3):
            problem = self._start(flags, wanted or {"records"})
            if not (ON_WINE and "cannot run" in problem):
                break
        if problem:
            raise RuntimeError("serve printed no address: " + problem)

    def _start(self, flags, wanted):
        """Starts the server and reads its addresses; what it said if it printed none."""
        self.proc = subprocess.Popen(_command(CLI, ["-p", self.port, "serve", *flags]),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=_env(),
                                     start_new_session=True, preexec_fn=die_with_parent)
        self.addresses = {}
        while wanted - set(self.addresses):
            line = self.proc.stdout.readline()
            if not line:
                self.proc.wait(timeout=20)
                return self.proc.stderr.read() or "(nothing)"
            kind, where = line.split()
            self.addresses[kind] = where
        return ""

    @property
    def records(self):
        return "tcp://" + self.addresses["records"]

    def interrupt(self):
        """Ctrl-C, to every program of the server's group as a terminal sends it."""
        os.killpg(self.proc.pid, signal.SIGINT)

    def stop(self):
        if self.proc.poll() is None:
            if ON_WINE:
                self.interrupt()
            else:
                self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=20)
        return rc, self.proc.stderr.read().replace("\r\n", "\n")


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
