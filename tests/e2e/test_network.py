"""Network ports: tcp:// and rfc2217:// from the library (natively, and the
DLL under Wine) against real ser2net on loopback with uartmem-sim on a
pseudo-terminal behind it, and against small scripted servers for what
ser2net can't be made to do (another rate, silence, line errors, a dropped connection). Everything listens on 127.0.0.1 only."""
import shutil
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import CLI, ON_WINE, die_with_parent, free_port, start_ser2net

pytestmark = pytest.mark.skipif(not shutil.which("ser2net"), reason="needs ser2net")

IAC, SB, SE, WILL, WONT, DO, DONT = 255, 250, 240, 251, 252, 253, 254
COM_PORT = 44
OPEN_FAILED, WRITE_FAILED, NO_REPLY, MISS, LINE_ERROR, READ_FAILED = 3, 4, 5, 6, 7, 8


@pytest.fixture
def served(sim, tmp_path):
    """served(kind, *sim_flags) -> (the sim, the port name that reaches it
    through ser2net: tcp://127.0.0.1:N or rfc2217://127.0.0.1:N)."""
    started = []

    def build(kind, *flags):
        s = sim(*flags)
        accepter = "tcp" if kind == "tcp" else "telnet(rfc2217),tcp"
        server, port = start_ser2net(s.device, tmp_path, accepter)
        started.append(server)
        return s, f"{kind}://127.0.0.1:{port}"

    yield build
    for proc in started:
        proc.terminate()
        proc.wait(timeout=10)


KINDS = ["tcp", "rfc2217"]


@pytest.mark.parametrize("kind", KINDS)
def test_every_byte_value_crosses_one_at_a_time_and_in_blocks(served, host, kind):
    s, name = served(kind)
    out = host("open", name, "roundtrip", 64, "blocks", 512, 8, "write", 0x10, 0xFFFFFFFF,
               "read", 0x10, "result", "close")
    assert out == [f"open {name} -> 0", "roundtrip 64 ok",
                   "blocks 512 window 8: wrote 512, read 512, right 512",
                   "write 0x00000010 -> 0", "read 0x00000010 -> 0 0xffffffff", "result 0 0",
                   "close -> 1"]
    assert s.received()[-2:] == [["a5a5a5a5", "10000000", "ffffffff"],
                                 ["5a5a5a5a", "10000000", "00000000"]]


# The serial layer's rules over the connection: what each target does to a
# read of 0x10 holding 7, and the read after it.
FAULTS = [
    (["--silent"], ["Uart Read Err", "read 0x00000010 -> -1 0xdeadbeef", f"result {NO_REPLY} 0"]),
    (["--wrong-address"], ["Memory Miss", "read 0x00000010 -> -1 0xdeadbeef", f"result {MISS} 0"]),
    (["--drop-every", "2"], ["read 0x00000010 -> 0 0x00000007", "result 0 0", "Uart Read Err",
                             "read 0x00000010 -> -1 0xdeadbeef", f"result {NO_REPLY} 0",
                             "read 0x00000010 -> 0 0x00000007"]),
    (["--late-every", "2", "--late-ms", "1100"],
     ["read 0x00000010 -> 0 0x00000007", "result 0 0", "Uart Read Err",
      "read 0x00000010 -> -1 0xdeadbeef", f"result {NO_REPLY} 0",
      "read 0x00000010 -> 0 0x00000007"]),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("flags,expected", FAULTS, ids=[" ".join(f) for f, _ in FAULTS])
def test_a_target_fails_as_it_would_on_a_local_line(served, host, kind, flags, expected):
    _, name = served(kind, *flags)
    steps = ["open", name, "write", 0x10, 7, "read", 0x10, "result"]
    if len(expected) > 3:
        steps += ["read", 0x10, "result", "read", 0x10]
    out = host(*steps, "close")
    assert out[2:-1] == expected


def far_rate(device):
    out = subprocess.run(["stty", "-F", "/dev/" + device], capture_output=True, text=True,
                         check=True).stdout
    return int(out.split("speed ")[1].split(" ")[0])


def rate_while_open(device, wanted, *open_step):
    """The far port's rate, read while a host holds the connection open
    (ser2net puts the port back as it was once the client has gone)."""
    from conftest import HOST, LIB, _command, _env
    args = (["--lib", LIB] if LIB else []) + [str(a) for a in open_step] + ["sleep", "20000"]
    for _ in range(5):
        proc = subprocess.Popen(_command(HOST, args), stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE, text=True, env=_env())
        first = proc.stdout.readline().strip()
        if not first.endswith("-> -1"):
            break
        # ser2net refuses a client while it still lets the last one's port go.
        proc.kill()
        proc.wait()
    try:
        rate, end = None, time.monotonic() + 15
        while time.monotonic() < end:
            rate = far_rate(device)
            if rate == wanted:
                break
            time.sleep(0.05)
        return first, rate
    finally:
        proc.kill()
        proc.wait()


def test_rfc2217_sets_the_far_ports_rate(served):
    s, name = served("rfc2217")
    assert rate_while_open(s.device, 57600, "open-at", name, 57600) == (
        f"open-at {name} 57600 -> 0", 57600)
    assert rate_while_open(s.device, 115200, "open", name) == (f"open {name} -> 0", 115200)


class Scripted:
    """A one-connection server on loopback that plays Telnet as told:
    answer(command, value) gives the bytes to send back for a com-port
    command, or None for silence; on_request(data) may act on the data."""

    def __init__(self, answer=None, on_request=None, address="127.0.0.1"):
        self.listener = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET)
        self.listener.bind((address, 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.answer = answer
        self.on_request = on_request
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.listener.settimeout(30)
        try:
            conn, _ = self.listener.accept()
        except OSError:
            return
        conn.settimeout(10)
        buf = b""
        with conn:
            while True:
                try:
                    data = conn.recv(4096)
                except OSError:
                    return
                if not data:
                    return
                buf += data
                buf = self.handle(conn, buf)
                if buf is None:
                    return

    def handle(self, conn, buf):
        while buf:
            if buf[0] != IAC:
                end = buf.find(bytes([IAC]))
                data, buf = (buf, b"") if end < 0 else (buf[:end], buf[end:])
                if self.on_request and self.on_request(conn, data) is False:
                    return None
                continue
            if len(buf) < 2:
                return buf
            if buf[1] in (WILL, WONT, DO, DONT):
                if len(buf) < 3:
                    return buf
                verb, option = buf[1], buf[2]
                if verb == WILL and option in (0, COM_PORT):
                    conn.sendall(bytes([IAC, DO, option]))
                if verb == DO and option == 0:
                    conn.sendall(bytes([IAC, WILL, 0]))
                buf = buf[3:]
            elif buf[1] == SB:
                end = buf.find(bytes([IAC, SE]))
                if end < 0:
                    return buf
                command, value = buf[3], buf[4:end].replace(b"\xff\xff", b"\xff")
                reply = self.answer(command, value) if self.answer else None
                if reply is not None:
                    conn.sendall(bytes([IAC, SB, COM_PORT, 100 + command]) +
                                 reply.replace(b"\xff", b"\xff\xff") + bytes([IAC, SE]))
                buf = buf[end + 2:]
            else:
                buf = buf[2:]
        return buf

    def close(self):
        self.listener.close()
        self.thread.join(timeout=15)


@pytest.fixture
def scripted():
    made = []

    def make(**kw):
        s = Scripted(**kw)
        made.append(s)
        return s

    yield make
    for s in made:
        s.close()


def echo_reads(conn, data):
    """A target: answers each read request with the word 0x600d0000 | address."""
    for i in range(0, len(data) - 11, 12):
        code, address, _ = struct.unpack("<III", data[i:i + 12])
        if code == 0x5A5A5A5A:
            conn.sendall(struct.pack("<III", 0, address, 0x600D0000 | address))


def test_a_rate_answered_as_another_fails_only_an_open_that_named_it(scripted, host):
    other = lambda command, value: struct.pack(">I", 9600) if command == 1 else value
    s = scripted(answer=other)
    name = f"rfc2217://127.0.0.1:{s.port}"
    assert host("open-at", name, 57600, "result") == [
        f"Open {name} Err: 87", f"open-at {name} 57600 -> -1", f"result {OPEN_FAILED} 87"]
    s = scripted(answer=other, on_request=echo_reads)
    name = f"rfc2217://127.0.0.1:{s.port}"
    assert host("open", name, "read", 0x10) == [
        f"open {name} -> 0", "read 0x00000010 -> 0 0x600d0010"]


def test_a_server_that_answers_no_setting_still_opens(scripted, host):
    s = scripted(on_request=echo_reads)
    name = f"rfc2217://127.0.0.1:{s.port}"
    start = time.monotonic()
    out = host("open-at", name, 57600, "read", 0x10, "close")
    assert out == [f"open-at {name} 57600 -> 0", "read 0x00000010 -> 0 0x600d0010", "close -> 1"]
    assert time.monotonic() - start >= 1.0  # it waited its bound for the answers


def damaged_reads(conn, data):
    """echo_reads, with a framing error reported before each reply."""
    for i in range(0, len(data) - 11, 12):
        code, address, _ = struct.unpack("<III", data[i:i + 12])
        if code == 0x5A5A5A5A:
            conn.sendall(bytes([IAC, SB, COM_PORT, 106, 0x08, IAC, SE]) +
                         struct.pack("<III", 0, address, 0x600D0000 | address))


def test_a_line_error_the_server_reports_fails_the_read(scripted, host):
    s = scripted(answer=lambda command, value: value, on_request=damaged_reads)
    name = f"rfc2217://127.0.0.1:{s.port}"
    out = host("open", name, "read", 0x10, "result")
    assert out == [f"open {name} -> 0", "Uart Read Err", "read 0x00000010 -> -1 0xdeadbeef",
                   f"result {LINE_ERROR} 0"]


@pytest.mark.skipif(ON_WINE, reason="the tool's serve runs natively")
def test_serve_passes_on_no_reply_that_came_with_a_line_error(scripted):
    s = scripted(answer=lambda command, value: value, on_request=damaged_reads)
    with subprocess.Popen([CLI, "-p", f"rfc2217://127.0.0.1:{s.port}", "serve", "--listen",
                           "127.0.0.1:0"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, preexec_fn=die_with_parent) as server:
        try:
            kind, where = server.stdout.readline().split()
            assert kind == "records"
            r = subprocess.run([CLI, "-p", f"tcp://{where}", "read", "0x10"], capture_output=True,
                               text=True, timeout=60, stdin=subprocess.DEVNULL)
            assert r.returncode == 1 and r.stdout == ""
            assert "Uart Read Err" in r.stderr
        finally:
            server.terminate()


@pytest.mark.parametrize("kind", KINDS)
def test_a_connection_dropped_mid_call_fails_that_call_and_the_next(scripted, host, kind):
    s = scripted(on_request=lambda conn, data: False)  # hangs up on the first request
    name = f"{kind}://127.0.0.1:{s.port}"
    out = host("open", name, "read", 0x10, "result", "read", 0x10, "result", "write", 0x10, 1,
               "close")
    assert out[0] == f"open {name} -> 0"
    assert out[1:4] == ["Uart Read Err", "read 0x00000010 -> -1 0xdeadbeef",
                        f"result {READ_FAILED} 0"]
    assert out[4:] == ["Uart Write Err", "read 0x00000010 -> -1 0xdeadbeef",
                       f"result {WRITE_FAILED} 0", "Uart Write Err",
                       "write 0x00000010 -> -1", "close -> 1"]


def ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


@pytest.mark.skipif(not ipv6_loopback(), reason="no IPv6 loopback here")
@pytest.mark.parametrize("kind", KINDS)
def test_an_ipv6_address_in_brackets(scripted, host, kind):
    s = scripted(on_request=echo_reads, address="::1")
    name = f"{kind}://[::1]:{s.port}"
    assert host("open", name, "read", 0x10) == [f"open {name} -> 0", "read 0x00000010 -> 0 0x600d0010"]


def test_connections_that_cant_be_made_say_why(host):
    refused = free_port()  # nothing listens there once the probe has closed
    cases = [
        (f"tcp://127.0.0.1:{refused}", {10061}),
        (f"rfc2217://[::1]:{refused}", {10061, 10047, 10049}),  # no IPv6 loopback: unreachable
        ("tcp://uartmem-no-such-host.invalid:5555", {11001, 11002}),
        ("tcp://127.0.0.1", {123}),
        ("rfc2217://[::1:5555", {123}),
        ("tcp://127.0.0.1:99999", {123}),
    ]
    for name, errors in cases:
        out = host("open", name, "result")
        assert out[1] == f"open {name} -> -1", name
        error = int(out[0].rsplit(" ", 1)[1])
        assert out[0] == f"Open {name} Err: {error}" and error in errors, out
        assert out[2] == f"result {OPEN_FAILED} {error}", name


def test_a_connect_nobody_answers_fails_within_its_bound(host):
    # A listener with a full backlog that never accepts: the next connection's
    # handshake goes unanswered.
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(0)
        port = listener.getsockname()[1]
        fillers = []
        for _ in range(4):
            f = socket.socket()
            f.setblocking(False)
            f.connect_ex(("127.0.0.1", port))
            fillers.append(f)
        time.sleep(0.2)
        name = f"tcp://127.0.0.1:{port}"
        start = time.monotonic()
        out = host("open", name, "result")
        took = time.monotonic() - start
        for f in fillers:
            f.close()
    assert out == [f"Open {name} Err: 10060", f"open {name} -> -1", f"result {OPEN_FAILED} 10060"]
    assert took >= 2.9

