"""uartmem serve: one port (uartmem-sim on a pseudo-terminal) served on
loopback to several clients at once, as records over tcp:// and to
gdb-multiarch. Natively the Linux tool serves it; under Wine the Windows
tool does (uartmem.exe serve, on the sim's COM port), with the native tool,
gdb-multiarch and the Windows host through the DLL as its clients."""
import os
import shutil
import signal
import subprocess
import time

import pytest

from conftest import ON_WINE

from serving import (CLIENT, STOPPED, Served, client, native_only,  # noqa: F401
                     serve)


def test_five_clients_at_once_each_get_their_own_words(serve, tmp_path):
    s = serve("--listen", "127.0.0.1:0")
    clients = []
    for i, window in enumerate([1, 2, 4, 8, 16]):
        image = tmp_path / f"image{i}.bin"
        image.write_bytes(os.urandom(4096))
        address = 0x20000000 + 0x10000 * i
        # Each client writes its region, then reads it back with its window.
        script = (f"{CLIENT} -p {s.records} load {image} {address:#x} && "
                  f"{CLIENT} -p {s.records} -w {window} dump {address:#x} 4096 {image}.back && "
                  f"cmp {image} {image}.back")
        clients.append(subprocess.Popen(["sh", "-c", script], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True))
    for c in clients:
        out, _ = c.communicate(timeout=120)
        assert c.returncode == 0, out
    rc, err = s.stop()
    assert rc == STOPPED, err


def test_a_client_killed_mid_block_costs_the_others_nothing(serve, tmp_path):
    s = serve("--listen", "127.0.0.1:0", sim_flags=("--log",))
    assert client("-p", s.records, "write", "0x100", "0x11", "0x22", "0x33").returncode == 0
    victim = subprocess.Popen([CLIENT, "-p", s.records, "-w", "16", "dump", "0", "256k",
                               tmp_path / "never.bin"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # Killed once its block is well under way on the line.
    end = time.monotonic() + 30
    while time.monotonic() < end and len(s.sim.received()) < 200:
        time.sleep(0.02)
    assert len(s.sim.received()) >= 200
    victim.kill()
    victim.wait()
    for _ in range(3):
        r = client("-p", s.records, "-w", "8", "read", "0x100", "3")
        assert r.stdout == ("0x00000100: 0x00000011\n0x00000104: 0x00000022\n"
                            "0x00000108: 0x00000033\n"), r.stdout + r.stderr
    rc, err = s.stop()
    assert rc == STOPPED, err


def test_read_only_drops_writes_and_says_so_once_a_client(serve):
    s = serve("--listen", "127.0.0.1:0", "--read-only")
    for _ in range(2):
        assert client("-p", s.records, "write", "0x100", "1", "2").returncode == 0
    assert client("-p", s.records, "read", "0x100").stdout == "0x00000100: 0x00000000\n"
    rc, err = s.stop()
    assert rc == STOPPED
    assert err.count("read-only: its writes are dropped") == 2  # one a client


@pytest.mark.parametrize("where,warned", [
    ("127.0.0.1:0", False),
    ("127.0.0.2:0", False),  # all of 127/8 is this machine
    ("0.0.0.0:0", True),
])
def test_a_non_loopback_address_is_warned_of(serve, where, warned):
    # Read-only: for the moment it listens on every interface, nobody can
    # write through it.
    s = serve("--listen", where, "--read-only")
    rc, err = s.stop()
    assert rc == STOPPED
    assert ("is not a loopback address: anyone who can reach it" in err) == warned, err


def test_the_port_going_away_closes_the_clients_and_ends_with_one_line(serve):
    s = serve("--listen", "127.0.0.1:0")
    import socket
    host, port = s.addresses["records"].rsplit(":", 1)
    held = socket.create_connection((host, int(port)))
    assert client("-p", s.records, "read", "0x100").returncode == 0
    s.sim.proc.send_signal(signal.SIGTERM)
    s.sim.proc.wait(timeout=10)
    rc = s.proc.wait(timeout=20)
    err = s.proc.stderr.read().replace("\r\n", "\n")
    assert rc == 1
    assert err.strip().splitlines() == [f"uartmem serve: the port {s.sim.port} went away"]
    held.settimeout(10)
    assert held.recv(100) == b""  # closed
    held.close()


def test_ctrl_c_ends_it_with_130_and_frees_the_port(serve, cli):
    s = serve("--listen", "127.0.0.1:0")
    s.interrupt()
    assert s.proc.wait(timeout=20) == 130  # as every program here ends on Ctrl-C
    r = cli("-p", s.sim.port, "read", "0x100")
    assert r.returncode == 0, r.stdout + r.stderr


FIRMWARE = r"""
volatile unsigned int counter = 0x1234;
volatile unsigned short halves[4] = {1, 2, 3, 4};
int main(void) { for (;;) counter++; }
"""


@pytest.mark.skipif(not (shutil.which("arm-none-eabi-gcc") and shutil.which("gdb-multiarch")),
                    reason="needs arm-none-eabi-gcc and gdb-multiarch")
def test_gdb_reads_and_writes_variables_by_name_while_the_target_runs(serve, tmp_path):
    source, elf = tmp_path / "fw.c", tmp_path / "fw.elf"
    source.write_text(FIRMWARE)
    subprocess.run(["arm-none-eabi-gcc", "-mcpu=cortex-m3", "-mthumb", "-g", "-O0", "-nostdlib",
                    "-Wl,-Ttext=0x08000000", "-Wl,-Tdata=0x20000000", "-Wl,-e,main", "-o", elf,
                    source], check=True)
    s = serve("--listen", "127.0.0.1:0", "--gdb", "127.0.0.1:0")
    # The vector table: the initial SP, and the reset handler with its Thumb bit.
    assert client("-p", s.records, "write", "0", "0x20001000", "0x08000101").returncode == 0
    assert client("-p", s.records, "write", "0x20000000", "0x1234").returncode == 0

    def gdb(*commands):
        args = ["gdb-multiarch", "-batch", "-nx", "-ex", f"file {elf}",
                "-ex", f"target remote {s.addresses['gdb']}"]
        for c in commands:
            args += ["-ex", c]
        return subprocess.run(args, capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    r = gdb("print/x counter", "set var counter = 0xCAFE", "print/x counter",
            "set var halves[1] = 0xBEEF", "x/4wx &counter", "info registers sp pc xpsr",
            "continue", "detach")
    out = r.stdout + r.stderr
    assert "$1 = 0x1234" in out
    assert "$2 = 0xcafe" in out
    assert "0x20000000 <counter>:\t0x0000cafe\t0xbeef0000\t0x00000000\t0x00000000" in out
    assert "sp             0x20001000" in out
    assert "pc             0x8000100" in out
    assert "xpsr           0x1000000" in out
    assert "Remote failure reply: E01" in out  # continue is refused, not tried
    # The sub-word write kept the neighbouring halfword (read, changed, written).
    assert client("-p", s.records, "read", "0x20000004").stdout == "0x20000004: 0xbeef0000\n"
    rc, err = s.stop()
    assert rc == STOPPED, err


@pytest.mark.skipif(not shutil.which("gdb-multiarch"), reason="needs gdb-multiarch")
def test_gdb_writes_are_refused_on_a_read_only_server(serve):
    s = serve("--gdb", "127.0.0.1:0", "--read-only")
    r = subprocess.run(["gdb-multiarch", "-batch", "-nx", "-ex", "set architecture arm",
                        "-ex", f"target remote {s.addresses['gdb']}",
                        "-ex", "set {int}0x20000000 = 5", "-ex", "x/1wx 0x20000000"],
                       capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    out = r.stdout + r.stderr
    assert "Cannot access memory at address 0x20000000" in out
    assert "0x20000000:\t0x00000000" in out


def test_a_host_through_the_library_is_a_client_like_any(serve, host):
    s = serve("--listen", "127.0.0.1:0")
    out = host("open", s.records, "blocks", 512, 8, "write", 0x10, 0xFFFFFFFF, "read", 0x10,
               "close")
    assert out == [f"open {s.records} -> 0", "blocks 512 window 8: wrote 512, read 512, right 512",
                   "write 0x00000010 -> 0", "read 0x00000010 -> 0 0xffffffff", "close -> 1"]


@native_only
@pytest.mark.skipif(os.environ.get("UARTMEM_SANITIZED") is not None,
                    reason="Python can't load a sanitized library")
def test_python_and_the_tool_at_once_through_one_server(serve):
    import sys
    from conftest import LIB
    sys.path.insert(0, os.path.join(os.environ["UARTMEM_SOURCE"], "python"))
    import uartmem
    s = serve("--listen", "127.0.0.1:0")
    with uartmem.Target(s.records, library=LIB) as t:
        t.write_block(0x100, [1, 2, 3])
        # Another client while this one holds its connection.
        assert client("-p", s.records, "read", "0x104").stdout == "0x00000104: 0x00000002\n"
        assert t.read_block(0x100, 3, window=4) == [1, 2, 3]


def waits_taken(pid):
    """How often a process has given up the processor of its own accord."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("voluntary_ctxt_switches:"):
                return int(line.split()[1])
    raise RuntimeError("no voluntary_ctxt_switches")


@pytest.mark.skipif(not shutil.which("ser2net"), reason="needs ser2net")
@pytest.mark.parametrize("kind", ["tcp", "rfc2217"])
def test_a_network_port_is_waited_on_not_looked_at_every_millisecond(sim, tmp_path, kind):
    from conftest import start_ser2net
    target = sim("--delay-ms", "500")
    accepter = "tcp" if kind == "tcp" else "telnet(rfc2217),tcp"
    relay, port = start_ser2net(target.device, tmp_path, accepter)
    try:
        s = Served(target, "--listen", "127.0.0.1:0", port=f"{kind}://127.0.0.1:{port}")
        try:
            server = server_in(s.proc.pid) if ON_WINE else s.proc.pid
            assert client("-p", s.records, "write", "0x100", "0x11").returncode == 0
            before = waits_taken(server)
            # The reply is due for half a second: a server that looked at the
            # port every millisecond would wake hundreds of times meanwhile
            # (thousands under Wine, whose own calls wake it about 80 times
            # in any case; natively, waiting, it wakes a few).
            r = client("-p", s.records, "read", "0x100")
            assert r.stdout == "0x00000100: 0x00000011\n", r.stderr
            assert waits_taken(server) - before < (1000 if ON_WINE else 100)
        finally:
            rc, err = s.stop()
            assert rc == STOPPED, err
    finally:
        relay.terminate()
        relay.wait(timeout=10)


@pytest.mark.skipif(not ON_WINE, reason="the Windows build has no live view")
def test_the_live_view_is_a_usage_error_on_windows(sim, cli):
    r = cli("-p", sim().port, "serve", "--http")
    assert r.returncode == 2
    assert r.stderr.splitlines()[0] == ("uartmem serve: --http is not available on Windows "
                                        "(the live view is in the Linux build)"), r.stderr
    assert r.stdout == ""


def processor_seconds(pid):
    """The processor time a process has used, its own and the system's for it."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def server_in(session):
    """The Linux process of uartmem-serve.exe in the session the tool leads."""
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                line = f.read()
            if b"uartmem-serve.exe" in line and os.getsid(int(entry)) == session:
                return int(entry)
        except (OSError, ValueError):
            continue
    raise RuntimeError("no uartmem-serve.exe in the session")


# A read whose reply keeps the line waiting 0.6 s: the server sleeps (or,
# on a Windows serial device, which has nothing to wait on, looks at its
# queue every millisecond: about a tenth of a core under Wine, where looking
# at once over and over takes a third of one) rather than spinning. With a
# reply in two halves, the first is taken into the serial layer, so the
# port has nothing new to show until the rest comes.
@pytest.mark.parametrize("sim_flags, on_wine_only", [
    (("--delay-ms", "600"), True),
    (("--split", "6,6", "--gap-ms", "600"), False),
], ids=["a-late-reply-on-a-windows-serial-port", "part-of-a-reply-waiting"])
def test_a_reply_on_its_way_is_waited_on_not_spun_on(serve, sim_flags, on_wine_only):
    if on_wine_only and not ON_WINE:
        pytest.skip("a Windows serial device has nothing to wait on")
    s = serve("--listen", "127.0.0.1:0", sim_flags=sim_flags)
    server = server_in(s.proc.pid) if ON_WINE else s.proc.pid
    assert client("-p", s.records, "write", "0x100", "0x11").returncode == 0
    before = processor_seconds(server)
    start = time.monotonic()
    r = client("-p", s.records, "read", "0x100")
    waited = time.monotonic() - start
    assert r.stdout == "0x00000100: 0x00000011\n", r.stderr
    assert processor_seconds(server) - before < 0.2 * waited
    rc, err = s.stop()
    assert rc == STOPPED, err
