"""The agent's firmware on QEMU's emulated boards, ARM and RISC-V, through
the uartmem tool and the library, with QEMU's gdb stub as the independent
witness of what the memory holds.

Set by ctest, besides conftest's:
  UARTMEM_AGENT_IMAGES  the agent presets' build folders (the .elf and .bin),
                        separated by the system's path separator
  UARTMEM_AGENT_PRESET  only the boards that preset builds (agent: ARM,
                        agent-riscv: RISC-V; all of them when unset)
  UARTMEM_BOARD         the one board to run
"""
import ctypes
import fcntl
import os
import pathlib
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import termios
import time
import tty

from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass

import pytest

from conftest import LIB, ON_WINE, WINE_PREFIX, die_with_parent, free_port

FOLDERS = [pathlib.Path(p) for p in
           os.environ.get("UARTMEM_AGENT_IMAGES", "build/agent" + os.pathsep +
                          "build/agent-riscv").split(os.pathsep) if p]
HERE = pathlib.Path(__file__).parent
SVD = HERE / "boards" / "CMSDK_CM3.svd"


@dataclass
class Info:
    qemu: str
    preset: str
    ident: tuple      # an address whose word names the machine, and the word
    flash: int        # where the image lies
    ram: int          # free for the tests (the firmware's RAM is before it)
    refused: list     # words the agent keeps out of range: its UART's side effects
    unmapped: int     # an address that faults, or None where holes read 0
    lone_refused: int  # a refused word with three readable ones after it
    load: int = 16 * 1024
    baud: str = "115200"


CPUID = 0xE000ED00
ARM = dict(qemu="qemu-system-arm", preset="agent")
# The rate the tool is told: QEMU paces no UART, but its STM32 USART takes a
# byte only as QEMU's loop wakes, which on a busy machine is slower than
# 115200 baud would drain; the library's bounds, worked out from the rate,
# must fit the line it is on. microbit has 16 KiB of RAM.
BOARDS = {
    "mps2-an385": Info(**ARM, ident=(CPUID, 0x410FC231), flash=0x00000000, ram=0x20001000,
                       refused=[0x40004000], unmapped=0xF0000000, lone_refused=0x40004000),
    "lm3s6965evb": Info(**ARM, ident=(CPUID, 0x410FC231), flash=0x00000000, ram=0x20001000,
                        refused=[0x4000C000], unmapped=None, lone_refused=0x4000C000),
    "netduinoplus2": Info(**ARM, ident=(CPUID, 0x410FC240), flash=0x08000000, ram=0x20001000,
                          refused=[0x40011004], unmapped=0xF0000000, lone_refused=0x40011004,
                          baud="9600"),
    "microbit": Info(**ARM, ident=(CPUID, 0x410CC200), flash=0x00000000, ram=0x20001000,
                     refused=[0x40002518, 0x4000251C], unmapped=0x30000000,
                     lone_refused=0x4000251C, load=12 * 1024),
    "mps2-an500": Info(**ARM, ident=(CPUID, 0x411FC272), flash=0x00000000, ram=0x20001000,
                       refused=[0x40004000], unmapped=0xF0000000, lone_refused=0x40004000),
    "mps2-an505": Info(**ARM, ident=(CPUID, 0x410FD213), flash=0x10000000, ram=0x38001000,
                       refused=[0x50200000, 0x40200000], unmapped=0xF0000000,
                       lone_refused=0x50200000),
    # The boot ROM's first word; 0x88000000 lies just past QEMU's 128 MiB.
    "virt": Info(qemu="qemu-system-riscv32", preset="agent-riscv", ident=(0x1000, 0x00000297),
                 flash=0x80000000, ram=0x80101000, refused=[0x10000000, 0x10000004],
                 unmapped=0x88000000, lone_refused=0x00000FFC),
}
READ, WRITE = 0x5A5A5A5A, 0xA5A5A5A5


def image_of(name):
    for folder in FOLDERS:
        if (folder / f"uartmem-agent-{name}.elf").exists():
            return folder / f"uartmem-agent-{name}.elf"
    return None


def why_not(name):
    """Why a board can't run here, or None."""
    info = BOARDS[name]
    if image_of(name) is None:
        return (f"no uartmem-agent-{name}.elf in {', '.join(map(str, FOLDERS))}: build it with "
                f"'cmake --preset {info.preset} && cmake --build --preset {info.preset}'")
    for tool in (info.qemu, "gdb-multiarch"):
        if shutil.which(tool) is None:
            return f"{tool} is not installed"
    return None


preset = os.environ.get("UARTMEM_AGENT_PRESET")
chosen = os.environ.get("UARTMEM_BOARD")
CHOSEN = [n for n in BOARDS if (chosen is None or n == chosen) and
          (preset is None or BOARDS[n].preset == preset)]
NAMES = [n for n in CHOSEN if why_not(n) is None]
if not NAMES:
    # Exits 5, which ctest shows as skipped.
    pytest.skip("; ".join(f"{n}: {why_not(n)}" for n in CHOSEN) or "no such board",
                allow_module_level=True)


@pytest.mark.parametrize("name", CHOSEN)
def test_the_board_is_here(name):
    """One line per board: passed when it runs below, skipped saying why not."""
    reason = why_not(name)
    if reason:
        pytest.skip(reason)


def record(code, address, data=0):
    return struct.pack("<III", code, address, data)


_libc = ctypes.CDLL(None, use_errno=True)
_SYS_PIDFD_OPEN, _SYS_PIDFD_GETFD = 434, 438


def pty_master_of(pid):
    """QEMU's end of the pty it made, shared with it (pidfd_getfd), so that
    the tests can see what it has not yet taken; None where that is refused."""
    pidfd = _libc.syscall(_SYS_PIDFD_OPEN, pid, 0)
    if pidfd < 0:
        return None
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            if os.readlink(f"/proc/{pid}/fd/{fd}") == "/dev/ptmx":
                ours = _libc.syscall(_SYS_PIDFD_GETFD, pidfd, int(fd), 0)
                return ours if ours >= 0 else None
        return None
    finally:
        os.close(pidfd)


def x_words(gdb_output):
    """The words gdb's x/Nwx printed, in order (its address columns left out)."""
    return [int(w, 16) for w in re.findall(r"0x[0-9a-f]{8}(?!:)", "".join(
        line.split(":", 1)[1] for line in gdb_output.splitlines()
        if re.match(r"^0x[0-9a-f]+( <[^>]*>)?:", line)))]


class Board:
    """A board in QEMU with its UART on a pty. A raw holder keeps the pty
    open all along: QEMU looks for a new one only once a second after the
    last one closes, and a cooked pty would echo replies back as requests."""

    def __init__(self, name):
        self.name = name
        self.info = BOARDS[name]
        self.elf = image_of(name)
        self.image = self.elf.with_suffix(".bin").read_bytes()
        self.ident = self.info.ident[0]
        self.gdb_port = free_port()
        # RISC-V's virt runs the image itself, with no firmware before it.
        bios = ["-bios", "none"] if self.info.qemu == "qemu-system-riscv32" else []
        self.proc = subprocess.Popen(
            [self.info.qemu, "-M", name, *bios, "-nographic", "-monitor", "none",
             "-serial", "pty", "-gdb", f"tcp:127.0.0.1:{self.gdb_port}",
             "-kernel", str(self.elf)],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            text=True, preexec_fn=die_with_parent)
        line = self.proc.stdout.readline()
        found = re.search(r"/dev/pts/\d+", line)
        if not found:
            self.proc.kill()
            raise RuntimeError(f"QEMU gave no pty for {name}: {line}")
        self.device = found.group(0)
        self.holder = os.open(self.device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.holder)
        self.master = pty_master_of(self.proc.pid)
        self.port = self.device[len("/dev/"):]
        self.line = ["-b", self.info.baud]
        if ON_WINE:
            link = pathlib.Path(WINE_PREFIX) / "dosdevices" / "com3"
            if link.is_symlink() or link.exists():
                link.unlink()
            link.symlink_to(self.device)
            self.port = "COM3"

    def untaken(self):
        """Bytes sent to the board that QEMU has not yet passed to its UART."""
        return struct.unpack("i", fcntl.ioctl(self.master, termios.FIONREAD, b"\0" * 4))[0]

    def wait_until_taken(self):
        deadline = time.monotonic() + 30
        while self.untaken():
            assert time.monotonic() < deadline, f"{self.name} takes no bytes"
            time.sleep(0.001)

    def exchange(self, request, timeout, flush=True):
        """A raw request on the holder; the reply's bytes that came in time."""
        if flush:
            termios.tcflush(self.holder, termios.TCIFLUSH)
        os.write(self.holder, request)
        reply = b""
        deadline = time.monotonic() + timeout
        while len(reply) < 12 and time.monotonic() < deadline:
            ready, _, _ = select.select([self.holder], [], [], deadline - time.monotonic())
            if ready:
                reply += os.read(self.holder, 12 - len(reply))
        return reply

    def wait_until_answering(self):
        # QEMU drops what comes before it has seen the holder (it looks once
        # a second), so ask until it answers, then let any late answer pass.
        expected = record(READ, *self.info.ident)
        deadline = time.monotonic() + 30
        while self.exchange(record(READ, self.ident), timeout=0.25) != expected:
            assert time.monotonic() < deadline, f"{self.name} never answered"
        while self.exchange(b"", timeout=0.1, flush=False):
            pass

    def gdb_words(self, address, count=4):
        """The words as QEMU's gdb stub reads them; detaching lets the CPU run."""
        r = subprocess.run(
            ["gdb-multiarch", "-q", "-nx", "-batch",
             "-ex", f"target remote 127.0.0.1:{self.gdb_port}",
             "-ex", f"x/{count}wx {address:#x}", "-ex", "detach"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        words = x_words(r.stdout)
        assert len(words) == count, r.stdout + r.stderr
        return words

    def gdb_dump(self, address, length, path):
        r = subprocess.run(
            ["gdb-multiarch", "-q", "-nx", "-batch",
             "-ex", f"target remote 127.0.0.1:{self.gdb_port}",
             "-ex", f"dump binary memory {path} {address:#x} {address + length:#x}",
             "-ex", "detach"],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        assert r.returncode == 0, r.stdout + r.stderr
        return pathlib.Path(path).read_bytes()

    def stop(self):
        os.close(self.holder)
        if self.master is not None:
            os.close(self.master)
        self.proc.kill()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()


@pytest.fixture(scope="module")
def boards():
    """Every board chosen that can run here, booted side by side. Started
    from this thread: QEMU is told to end when the thread that started it
    does."""
    started = []
    try:
        for name in NAMES:
            started.append(Board(name))
        on_each(started, Board.wait_until_answering)
    except BaseException:
        for b in started:
            b.stop()
        raise
    yield started
    for b in started:
        b.stop()


def on_each(boards, check):
    """Runs check(board) for all boards at once: QEMU's UARTs move a byte per
    turn of its main loop, so a board's transfers take seconds."""
    with ThreadPoolExecutor(len(boards)) as pool:
        futures = [(b.name, pool.submit(check, b)) for b in boards]
    failed = []
    for name, future in futures:
        error = future.exception()
        if error is not None:
            failed.append(f"{name}: {type(error).__name__}: {error}")
    assert not failed, "\n".join(failed)


def words_of(stdout):
    return [int(line.split(": ")[1], 16) for line in stdout.splitlines()]


def read_line(address, word):
    return f"{address:#010x}: {word:#010x}\n"


def ident_line(board):
    return read_line(*board.info.ident)


@pytest.mark.wine
def test_the_machines_word_and_ram_as_gdb_sees_them(boards, cli):
    def check(board):
        r = cli("-p", board.port, *board.line, "read", hex(board.ident), "4")
        assert r.returncode == 0, r.stderr
        words = words_of(r.stdout)
        assert words[0] == board.info.ident[1]
        assert words == board.gdb_words(board.ident)

        ram = board.info.ram
        values = ["0xcafef00d", "0x00000000", "0xffffffff", "0x5a5aa5a5"]
        r = cli("-p", board.port, *board.line, "write", "--verify", hex(ram), *values)
        assert r.returncode == 0, r.stdout + r.stderr
        r = cli("-p", board.port, *board.line, "read", hex(ram), "4")
        assert words_of(r.stdout) == [int(v, 16) for v in values]
        assert board.gdb_words(ram) == [int(v, 16) for v in values]
        # The CPU runs again after gdb detached.
        assert cli("-p", board.port, *board.line, "read", hex(board.ident)).returncode == 0

    on_each(boards, check)


def test_vector_table_and_flash_dumps_match_the_image(boards, cli, tmp_path):
    def check(board):
        flash = board.info.flash
        image = board.image + bytes(-len(board.image) % 4)
        assert len(image) < 2048, "every image stays under 2 KiB"
        r = cli("-p", board.port, *board.line, "read", hex(flash), "16")
        assert r.returncode == 0, r.stderr
        assert words_of(r.stdout) == list(struct.unpack("<16I", image[:64]))
        assert board.gdb_words(flash, 4) == list(struct.unpack("<4I", image[:16]))
        seen = board.gdb_dump(flash, len(image), tmp_path / board.name)
        assert seen == image
        for window in ("1", "8", "64"):
            back = tmp_path / f"{board.name}-{window}.bin"
            r = cli("-p", board.port, *board.line, "-w", window, "dump", hex(flash),
                    str(len(image)), back)
            assert r.returncode == 0, r.stderr
            assert back.read_bytes() == seen, f"window {window}"

    on_each(boards, check)


@pytest.mark.parametrize("window", ["1", "64"])
def test_load_and_verify_in_ram(boards, cli, tmp_path, window):
    data = os.urandom(16 * 1024)

    def check(board):
        path = tmp_path / f"{board.name}.bin"
        path.write_bytes(data[:board.info.load])
        ram = board.info.ram
        r = cli("-p", board.port, *board.line, "-w", window, "load", path, hex(ram))
        assert r.returncode == 0, r.stdout + r.stderr
        if window == "1":
            # QEMU's UARTs move a byte a turn of its main loop: the word-by-word
            # check is gdb's, which is quicker and sees memory on its own.
            got = board.gdb_dump(ram, board.info.load, tmp_path / f"{board.name}.back")
            assert got == path.read_bytes()
        else:
            r = cli("-p", board.port, *board.line, "-w", window, "verify", path, hex(ram))
            assert r.returncode == 0, r.stdout + r.stderr

    on_each(boards, check)


def test_refused_and_faulting_reads_fail_cleanly_and_the_agent_answers_on(boards, cli):
    def check(board):
        ram = board.info.ram
        refused = [*board.info.refused, ram + 2]
        if board.info.unmapped is not None:
            refused.append(board.info.unmapped)
        for address in refused:
            r = cli("-p", board.port, *board.line, "read", hex(address))
            assert r.returncode == 1 and r.stdout == ""
            assert "Uart Read Err" in r.stderr, f"{address:#x}: {r.stderr}"
            assert cli("-p", board.port, *board.line, "read",
                       hex(board.ident)).stdout == ident_line(board)
        if board.info.unmapped is not None:
            # A faulting store is dropped; the board goes on.
            r = cli("-p", board.port, *board.line, "write", hex(board.info.unmapped), "1")
            assert r.returncode == 0
        else:
            r = cli("-p", board.port, *board.line, "read", hex(0xF0000000))
            assert r.stdout == read_line(0xF0000000, 0)
        r = cli("-p", board.port, *board.line, "write", "--verify", hex(ram), "0x1234")
        assert r.returncode == 0

    on_each(boards, check)


def library_steps(board, *steps):
    r = subprocess.run([sys.executable, str(HERE / "boards" / "library_steps.py"), LIB,
                        board.port, *[str(s) for s in steps]],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout.splitlines()


native_only = pytest.mark.skipif(ON_WINE, reason="the library in-process: native only")


@native_only
def test_a_host_killed_mid_record_leaves_the_next_in_step(boards, cli):
    # Two things of QEMU's, not of a real line, shape this test. It hands a
    # UART's bytes on as its loop gets to them, which on a busy machine can
    # be a while after they were sent, so the restart waits until QEMU has
    # taken the torn bytes. And its board counts time only while its CPU
    # thread runs, so on a loaded machine the gap can stretch past the
    # host's wait: the case may take up to three tries. (The unit tests time
    # the library's wait itself.)
    if any(b.master is None for b in boards):
        pytest.skip("this system won't share QEMU's end of the pty (pidfd_getfd)")

    def tries(attempt):
        for _ in range(3):
            if attempt():
                return True
        return False

    def check(board):
        def killed_host_then_the_tool():
            # A host that dies with part of a record on the line ...
            torn = record(WRITE, board.info.ram, 0xDEADBEEF)[:7]
            dying = subprocess.run(
                [sys.executable, "-c",
                 "import os, signal, sys\n"
                 "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                 "os.write(fd, bytes.fromhex(sys.argv[2]))\n"
                 "os.kill(os.getpid(), signal.SIGKILL)\n", board.device, torn.hex()])
            assert dying.returncode == -signal.SIGKILL
            # ... and the next one, at once.
            board.wait_until_taken()
            r = cli("-p", board.port, *board.line, "read", hex(board.ident))
            return r.stdout == ident_line(board)

        assert tries(killed_host_then_the_tool)

    on_each(boards, check)


@native_only
def test_a_load_killed_part_way_leaves_the_next_connection_in_step(boards, cli, tmp_path):
    # A load with eight records in flight, killed 0.4 s in: what it queued
    # goes on reaching the agent, and replies coming back, for a while. The
    # very next connection's first read is right, the first time.
    from conftest import CLI
    data = os.urandom(16 * 1024)

    def check(board):
        path = tmp_path / f"{board.name}.bin"
        path.write_bytes(data[:board.info.load])
        load = subprocess.Popen([CLI, "-p", board.port, *board.line, "-w", "8", "load",
                                 str(path), hex(board.info.ram)],
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, preexec_fn=die_with_parent)
        try:
            load.wait(timeout=0.4)
            pytest.fail(f"the load ended before it could be killed ({load.returncode})")
        except subprocess.TimeoutExpired:
            load.kill()
            load.wait()
        r = cli("-p", board.port, *board.line, "read", hex(board.ident))
        assert (r.returncode, r.stdout, r.stderr) == (0, ident_line(board), "")

    on_each(boards, check)


@native_only
def test_the_quiet_guard_and_a_refused_word_in_a_block(boards):
    # Window 4 from a refused word: its request gets no reply, the three
    # behind it are answered, so the block fails at the first reply (for the
    # next address) with no word stored, and the next read is not answered
    # by the replies still coming.
    def check(board):
        assert library_steps(board, "open", "block", board.info.lone_refused, 4, 4,
                             "read", board.ident) == [
            "open 0", "Memory Miss", "block 0", f"{board.info.ident[1]:#010x}"]

    on_each(boards, check)


def test_a_tail_sent_after_the_gap_is_dropped(boards):
    # The rest of a record sent long after its start: the agent has dropped
    # the start, slides past the rest, and serves the next request.
    def check(board):
        whole = record(READ, board.ident)
        os.write(board.holder, whole[:6])
        time.sleep(0.2)  # well past the gap
        reply = board.exchange(whole[6:] + whole, timeout=5)
        assert reply == record(READ, *board.info.ident)
        assert board.exchange(b"", timeout=0.3, flush=False) == b"", "one reply only"

    on_each(boards, check)
def test_cmsdk_peripherals_by_name_from_arms_svd(boards, cli):
    board = next((b for b in boards if b.name == "mps2-an385"), None)
    if board is None:
        pytest.skip("ARM's CMSDK file describes mps2-an385's peripherals")

    def svd(*args):
        r = cli("-p", board.port, *board.line, "--svd", SVD, *args)
        assert r.returncode == 0, r.stdout + r.stderr
        return r.stdout

    # The agent enabled the receiver and transmitter of its UART.
    ctrl = svd("get", "UART0.CTRL")
    assert ctrl.startswith("UART0.CTRL @ 0x40004008 = 0x00000003\n")
    assert re.search(r"RXEN +\[1\] += 0x1  Enable", ctrl)
    assert re.search(r"TXEN +\[0\] += 0x1  Enable", ctrl)

    svd("set", "FPGAIO.LED.LED1=On", "FPGAIO.LED.LED0=Off")
    assert svd("get", "FPGAIO.LED") == (
        "FPGAIO.LED @ 0x40028000 = 0x00000002\n"
        "  LED0   [0]     = 0x0  Off\n"
        "  LED1   [1]     = 0x1  On\n")

    svd("set", "TIMER0.RELOAD=0xffffffff", "TIMER0.VALUE=0xffffffff", "TIMER0.CTRL.ENABLE=Enable")

    def value():
        return int(svd("get", "TIMER0.VALUE").split(" = ")[1], 16)

    first = value()
    assert first < 0xffffffff
    assert value() < first, "TIMER0 counts down"
    svd("set", "TIMER0.CTRL.ENABLE=Disable")


@native_only
def test_get_and_watch_go_on_past_a_refused_register(boards, cli):
    import json
    board = next((b for b in boards if b.name == "mps2-an385"), None)
    if board is None:
        pytest.skip("ARM's CMSDK file describes mps2-an385's peripherals")
    refused = "no reply: refused by the agent or the access faulted"
    # UART0.DATA is the agent's own data register, outside its ranges.
    r = cli("-p", board.port, *board.line, "--svd", SVD, "get", "UART0")
    assert r.returncode == 1
    assert f"UART0.DATA @ 0x40004000 {refused}\n" in r.stdout
    assert "UART0.CTRL @ 0x40004008 = 0x00000003" in r.stdout, "the others are read"
    assert refused in r.stderr and "check the wiring" not in r.stderr, r.stderr

    r = cli("-p", board.port, *board.line, "--svd", SVD, "--json", "get", "UART0.CTRL",
            "UART0.DATA", hex(CPUID))
    assert r.returncode == 1
    got = json.loads(r.stdout)
    assert got[0]["value"] == 3 and got[2]["value"] == board.info.ident[1]
    assert got[1] == {"name": "UART0.DATA", "address": 0x40004000, "error": refused}

    r = cli("-p", board.port, *board.line, "--svd", SVD, "watch", "--json", "--count", "2",
            "--interval", "10", "UART0.DATA", "UART0.CTRL")
    assert r.returncode == 1, "a refused read in any poll"
    samples = [json.loads(line) for line in r.stdout.splitlines()]
    assert len(samples) == 2
    for sample in samples:
        assert re.match(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$", sample["time"])
        assert "error" in sample["values"][0] and sample["values"][1]["value"] == 3


def test_gdb_through_serve_sees_what_qemus_own_stub_sees(boards):
    """`uartmem serve --gdb` on each board's line, next to QEMU's gdb stub:
    the same words, and the made-up registers from the vector table."""
    from conftest import CLI
    if ON_WINE:
        pytest.skip("the server runs natively")

    def check(board):
        if board.info.qemu != "qemu-system-arm":
            return  # serve's gdb presents an ARM register set
        serve = subprocess.Popen([CLI, "-p", board.port, *board.line, "serve", "--gdb",
                                  "127.0.0.1:0"], stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 preexec_fn=die_with_parent)
        try:
            where = serve.stdout.readline().split()[1]
            flash = board.info.flash
            r = subprocess.run(
                ["gdb-multiarch", "-q", "-nx", "-batch", "-ex", f"target remote {where}",
                 "-ex", f"x/4wx {CPUID:#x}", "-ex", f"x/4wx {flash:#x}",
                 "-ex", "info registers sp pc", "-ex", "detach"],
                stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
            words = x_words(r.stdout)
            assert words[:4] == board.gdb_words(CPUID), r.stdout + r.stderr
            vectors = board.gdb_words(flash, 4)
            assert words[4:8] == vectors, r.stdout + r.stderr
            assert re.search(rf"^sp\s+{vectors[0]:#x}\b", r.stdout, re.M), r.stdout
            assert re.search(rf"^pc\s+{vectors[1] & ~1:#x}\b", r.stdout, re.M), r.stdout
        finally:
            serve.send_signal(signal.SIGTERM)
            assert serve.wait(timeout=30) == 0, serve.stderr.read()

    on_each(boards, check)
