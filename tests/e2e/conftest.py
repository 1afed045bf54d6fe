"""Fixtures for end-to-end tests: a simulated target on a real pseudo-terminal,
and the host programs (native, or Windows ones under Wine) that talk to it.

Set by ctest:
  UARTMEM_SIM    the native uartmem-sim
  UARTMEM_CLI    the uartmem tool (uartmem or uartmem.exe)
  UARTMEM_HOST   the test host (host or host.exe)
  UARTMEM_LIB    native only: the libuartmem.so the host loads
  UARTMEM_WINE   set for the Windows programs: a Wine prefix folder to use
"""
import ctypes
import locale
import os
import pathlib
import signal
import socket
import subprocess
import tempfile
import time

import pytest

SIM = os.environ["UARTMEM_SIM"]
CLI = os.environ["UARTMEM_CLI"]
HOST = os.environ["UARTMEM_HOST"]
LIB = os.environ.get("UARTMEM_LIB")
WINE_PREFIX = os.environ.get("UARTMEM_WINE")
ON_WINE = WINE_PREFIX is not None

WINE_ENV = {
    "WINEDEBUG": "-all",
    "WINEDLLOVERRIDES": "mscoree,mshtml=",
}


_libc = ctypes.CDLL(None, use_errno=True)
_PR_SET_PDEATHSIG = 1


def die_with_parent():
    """For Popen's preexec_fn: the child is sent SIGTERM if the test process
    dies, so that a crashed run leaves no server behind."""
    _libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


class Sim:
    """A running uartmem-sim, stopped (and checked to stop cleanly) at the end."""

    def __init__(self, args):
        self.stderr = tempfile.TemporaryFile(mode="w+")
        self.proc = subprocess.Popen(
            [SIM, "--log", *args], stdout=subprocess.PIPE, stderr=self.stderr,
            stdin=subprocess.DEVNULL, text=True, preexec_fn=die_with_parent)
        self.device = self.proc.stdout.readline().strip()
        if not self.device:
            raise RuntimeError("uartmem-sim printed no port: " + self.log_text())
        self.port = "COM3" if ON_WINE else self.device
        if ON_WINE:
            link = pathlib.Path(WINE_PREFIX) / "dosdevices" / "com3"
            if link.is_symlink() or link.exists():
                link.unlink()
            link.symlink_to("/dev/" + self.device)

    def log_text(self):
        # Read where the bytes lie, not through the file's offset: the sim
        # writes through that same offset, and a seek here would put its
        # next bytes over the start of the log.
        fd, data = self.stderr.fileno(), b""
        while chunk := os.pread(fd, 1 << 16, len(data)):
            data += chunk
        return data.decode(errors="replace")

    def received(self):
        """The records the sim received, as its log gives them: 'rx <hex>'.
        Whole lines only: read while the sim runs, the last may be half written."""
        text = self.log_text()
        return [line.split(" ", 4)[1:4] for line in text[:text.rfind("\n") + 1].splitlines()
                if line.startswith("rx ")]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        rc = self.proc.wait(timeout=10)
        self.proc.stdout.close()
        return rc


@pytest.fixture
def sim():
    """Starts a sim with the given flags: sim('--silent')."""
    started = []

    def start(*args):
        s = Sim(list(args))
        started.append(s)
        return s

    yield start
    for s in started:
        assert s.stop() == 0, "uartmem-sim did not exit cleanly"


def _command(program, args):
    cmd = [program, *args]
    return ["wine", *cmd] if ON_WINE else cmd


def _env(extra=None):
    env = dict(os.environ)
    if ON_WINE:
        env.update(WINE_ENV, WINEPREFIX=WINE_PREFIX)
    env.update(extra or {})
    return env


def free_port():
    """A TCP port on loopback that nothing listens on now."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, seconds=10):
    """Waits until something listens on 127.0.0.1:port, looking at the
    kernel's table rather than connecting: a connection would hold ser2net's
    port for a moment after it ends."""
    end = time.monotonic() + seconds
    wanted = f"0100007F:{port:04X}"
    while time.monotonic() < end:
        if proc.poll() is not None:
            raise RuntimeError("ser2net exited: " + proc.stdout.read())
        with open("/proc/net/tcp") as table:
            if any(line.split()[1] == wanted and line.split()[3] == "0A"
                   for line in table.readlines()[1:]):
                return
        time.sleep(0.02)
    raise RuntimeError(f"ser2net is not listening on {port}")


def start_ser2net(device, folder, accepter="tcp"):
    """ser2net serving /dev/device on a free port of 127.0.0.1 with the
    given accepter (tcp, or telnet(rfc2217),tcp), its files in folder:
    (the process, once it listens; the port)."""
    port = free_port()
    config = folder / f"ser2net-{port}.yaml"
    config.write_text(
        "connection: &sim\n"
        f"  accepter: {accepter},127.0.0.1,{port}\n"
        f"  connector: serialdev,/dev/{device},115200n81,local\n"
        "  options:\n"
        "    chardelay: false\n")
    server = subprocess.Popen(["ser2net", "-n", "-u", "-c", str(config),
                               "-P", str(folder / f"ser2net-{port}.pid")],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, preexec_fn=die_with_parent)
    try:
        wait_listening(port, server)
    except RuntimeError:
        server.kill()
        server.wait()
        raise
    return server, port


def run_with_input(args, data):
    """The tool with data on its standard input (bytes in and out)."""
    return subprocess.run(_command(CLI, [str(a) for a in args]), input=data,
                          capture_output=True, timeout=120, env=_env())


def read_until(master, done, seconds):
    """What a pseudo-terminal's other side writes until done(what came) or
    the seconds have passed."""
    shown = b""
    end = time.monotonic() + seconds
    while not done(shown) and time.monotonic() < end:
        shown += os.read(master, 4096)
    return shown


def read_to_end(master, shown=b""):
    """shown and what a pseudo-terminal's other side writes until it closes
    its end."""
    while True:
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the program has closed its end
            return shown
        if not chunk:
            return shown
        shown += chunk


def run(program, args, timeout=120, env=None, user=None):
    """Runs a program (under Wine for Windows ones); as `user` with runuser."""
    command = _command(program, args)
    if user is not None:
        command = ["runuser", "-u", user, "--", *command]
    if not ON_WINE:
        return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=timeout, env=_env(env))
    # On a loaded machine Wine now and then ends a program with 1 before it
    # has run a line of ours (every failure of ours prints one): that start,
    # and only that, is tried again.
    for _ in range(3):
        done = _run_on_wine(command, timeout, env)
        if done.returncode != 1 or done.stdout or done.stderr:
            break
    return done


def _run_on_wine(command, timeout, env):
    # A service Wine starts on the program's behalf (the network's, on first
    # use) inherits its streams and holds them open after the program has
    # ended: wait for the program, with its output in files, not for pipes.
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout, env=_env(env))
        out.seek(0)
        err.seek(0)
        return subprocess.CompletedProcess(command, done.returncode, _text(out.read()),
                                           _text(err.read()))


def _text(data):
    """Bytes as text=True would give them: decoded, with universal newlines."""
    return data.decode(locale.getpreferredencoding(False)).replace("\r\n", "\n").replace("\r", "\n")


@pytest.fixture
def host():
    """Runs the test host's steps; gives its standard output as lines."""

    def go(*steps):
        args = (["--lib", LIB] if LIB else []) + [str(s) for s in steps]
        result = run(HOST, args)
        assert result.returncode == 0, result.stdout + result.stderr
        return result.stdout.replace("\r\n", "\n").splitlines()

    return go


@pytest.fixture
def cli():
    """Runs the uartmem tool; gives the finished process (output with \\n)."""

    def go(*args, timeout=120, env=None, user=None):
        result = run(CLI, [str(a) for a in args], timeout=timeout, env=env, user=user)
        result.stdout = result.stdout.replace("\r\n", "\n")
        result.stderr = result.stderr.replace("\r\n", "\n")
        return result

    return go


def pytest_configure(config):
    config.addinivalue_line("markers", "wine: also run with the Windows programs under Wine")


def pytest_sessionstart(session):
    """Wine: a prefix of our own, and a server started with its streams
    detached so that no test waits on pipes that Wine's services inherit."""
    if not ON_WINE:
        return
    os.makedirs(WINE_PREFIX, exist_ok=True)
    quiet = dict(stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL, env=_env())
    subprocess.run(["wineserver", "-p"], check=True, **quiet)
    subprocess.run(["wine", "wineboot"], timeout=300, **quiet)


def pytest_sessionfinish(session, exitstatus):
    if ON_WINE:
        subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=_env())
