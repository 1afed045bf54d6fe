"""uartmem serve under faults: a target that garbles, loses, refuses or
delays replies, several clients at once, each checking every word it gets;
--read-only on a target that loses bytes; fairness beside a gdb stream and
a write burst; the bounds on what a client may send. Natively and, with the
Windows server on the sim's COM port, under Wine; the clients are native."""
import socket
import struct
import subprocess
import threading
import time

import pytest

from conftest import ON_WINE, run
from serving import CLIENT, SERVER, STOPPED, serve  # noqa: F401 (a fixture)
from serving import client as tool

READ, WRITE = 0x5A5A5A5A, 0xA5A5A5A5
BASE = 0x20000000
REGION = 0x1000  # bytes a client


def pattern(address):
    return (address * 2654435761 + 0x1234567) & 0xFFFFFFFF


@pytest.fixture
def image(tmp_path):
    """Memory the sim starts with: every word its own, for four clients."""
    path = tmp_path / "pattern.bin"
    path.write_bytes(b"".join(struct.pack("<I", pattern(BASE + 4 * i))
                              for i in range(4 * REGION // 4)))
    return f"{path}@{BASE:#x}"


def read_words(records, address, count, window):
    """The words a `uartmem read` printed, as {address: word}, and its exit code."""
    r = subprocess.run([CLIENT, "-p", records, "-w", str(window), "read", hex(address), str(count)],
                       capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    words = {}
    for line in r.stdout.splitlines():
        a, w = line.split(": ")
        words[int(a, 16)] = int(w, 16)
    return words, r.returncode


def client(records, index, window, seconds, result):
    """Reads its own region over and over; every word it is given must be
    the pattern's."""
    good = wrong = failed = 0
    end = time.monotonic() + seconds
    offset = 0
    while time.monotonic() < end:
        address = BASE + index * REGION + offset
        words, rc = read_words(records, address, 4, window)
        for a, w in words.items():
            if w == pattern(a):
                good += 1
            else:
                wrong += 1
        failed += rc != 0
        offset = (offset + 16) % REGION
    result[index] = (good, wrong, failed)


# Each slip costs everyone in flight the bound and the quiet guard (about
# 1.3 s), so the faults are rare enough for every client to get words.
@pytest.mark.parametrize("fault", [
    ("short reply", "--drop-every", "17"),
    ("lost byte", "--rx-buffer", "24", "--resync-ms", "20"),
    ("wrong address", "--wrong-address-every", "17"),
    ("double", "--double-every", "17"),
    ("stray", "--stray-every", "17"),
    ("late", "--late-every", "17"),
    ("refused", "--silent-every", "5"),
], ids=lambda f: f[0])
def test_no_client_gets_a_wrong_word_whatever_the_target_does(serve, image, fault):
    s = serve("--listen", "127.0.0.1:0", "-w", "8",
              sim_flags=("--baud", "115200", "--image", image, *fault[1:]))
    result = {}
    threads = [threading.Thread(target=client, args=(s.records, i, w, 4, result))
               for i, w in enumerate([1, 4, 8])]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(result) == 3, result  # every client ran to its end
    for index, (good, wrong, failed) in result.items():
        assert wrong == 0, (index, result)
        assert good > 0, (index, result)  # the fault costs some reads, not all
    rc, err = s.stop()
    assert rc == STOPPED, err


def test_a_refused_read_costs_the_others_at_most_the_quiet_guard(serve, image):
    """One client reads an address the target refuses, over and over; the
    other's reads all succeed, each within the quiet guard of its own time."""
    s = serve("--listen", "127.0.0.1:0", "-w", "8",
              sim_flags=("--baud", "115200", "--image", image, "--refuse", "0xF0000000"))
    stop = threading.Event()
    refusals = []

    def refused():
        while not stop.is_set():
            r = subprocess.run([CLIENT, "-p", s.records, "read", "0xF0000000"], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=60)
            refusals.append(r.returncode)

    t = threading.Thread(target=refused)
    t.start()
    try:
        for i in range(10):
            address = BASE + 4 * i
            start = time.monotonic()
            words, rc = read_words(s.records, address, 4, 4)
            assert rc == 0 and all(w == pattern(a) for a, w in words.items()), (i, words)
            # Its own bound is 1 s; the guard 0.25 s, and room for a loaded machine.
            assert time.monotonic() - start < 1.0 + 0.25 + 0.5
    finally:
        stop.set()
        t.join()
    assert refusals and all(rc == 1 for rc in refusals), refusals
    rc, err = s.stop()
    assert rc == STOPPED, err


def record(code, address, data):
    return struct.pack("<III", code, address, data)


def receive(c, size):
    got = b""
    while len(got) < size:
        chunk = c.recv(size - len(got))
        if not chunk:
            raise EOFError(got)
        got += chunk
    return got


def test_a_refused_read_behind_a_neighbours_last_holds_it_at_most_the_quiet_guard(serve, image):
    """A neighbour's last reply is held for the reply behind it, which a
    refused read never brings: it goes back once the line has been quiet for
    the guard, not once the refused read's bound has passed (by then the
    neighbour's own bound has)."""
    s = serve("--listen", "127.0.0.1:0", "-w", "8",
              sim_flags=("--baud", "38400", "--image", image, "--refuse", "0xF0000000"))
    host, port = s.addresses["records"].rsplit(":", 1)
    with socket.create_connection((host, int(port))) as n, \
            socket.create_connection((host, int(port))) as r:
        n.settimeout(10)
        n.sendall(b"".join(record(READ, BASE + 4 * i, 0) for i in range(8)))
        # Once the first word is back the rest are in flight on the line,
        # so the refused read goes out behind the neighbour's last.
        first = receive(n, 12)
        start = time.monotonic()
        r.sendall(record(READ, 0xF0000000, 0))
        rest = receive(n, 7 * 12)
        elapsed = time.monotonic() - start
    got = first + rest
    replies = [struct.unpack("<III", got[i:i + 12]) for i in range(0, len(got), 12)]
    assert [(a, d) for _, a, d in replies] == [(BASE + 4 * i, pattern(BASE + 4 * i))
                                              for i in range(8)]
    on_the_line = [a for _, a, *_ in s.sim.received()]
    assert on_the_line[-1] == record(READ, 0xF0000000, 0)[4:8].hex(), on_the_line
    # The guard is 0.25 s, with room for a loaded machine; the refused
    # read's bound would be 1 s.
    assert elapsed < 0.25 + 0.5, elapsed
    assert s.stop()[0] == STOPPED


def test_read_only_sends_no_write_whatever_the_target_loses(serve):
    """The target loses bytes (a small receive buffer) and slides; what the
    server sends holds no 0xA5 byte, so no write can form on it."""
    s = serve("--listen", "127.0.0.1:0", "-w", "8", "--read-only",
              sim_flags=("--rx-buffer", "8"))
    host, port = s.addresses["records"].rsplit(":", 1)
    with socket.create_connection((host, int(port))) as c:
        for _ in range(200):
            c.sendall(record(READ, WRITE, WRITE) + record(READ, BASE, WRITE) +
                      record(READ, BASE + 2, 0))
        time.sleep(0)  # what it sent is enough: the server answers what it can
        c.shutdown(socket.SHUT_WR)
        c.settimeout(30)
        while c.recv(4096):
            pass
    rc, err = s.stop()
    assert rc == STOPPED, err
    assert not [r for r in s.sim.received() if r[0] == "a5a5a5a5"], "a write reached the target"
    assert err.count("read-only: reads only of aligned addresses") == 1, err


def test_a_half_closed_client_gets_the_replies_to_what_it_sent(serve, image):
    s = serve("--listen", "127.0.0.1:0", sim_flags=("--image", image))
    host, port = s.addresses["records"].rsplit(":", 1)
    with socket.create_connection((host, int(port))) as c:
        c.sendall(b"".join(record(READ, BASE + 4 * i, 0) for i in range(3)))
        c.shutdown(socket.SHUT_WR)
        c.settimeout(10)
        got = b""
        while chunk := c.recv(4096):
            got += chunk
    replies = [struct.unpack("<III", got[i:i + 12]) for i in range(0, len(got), 12)]
    assert [(a, d) for _, a, d in replies] == [(BASE + 4 * i, pattern(BASE + 4 * i))
                                              for i in range(3)]


def gdb_packet(body):
    return f"${body}#{sum(body.encode()) & 0xFF:02x}".encode()


def gdb_exchange(c, body):
    """Sends a packet, gives the answer's body (acks taken off)."""
    c.sendall(gdb_packet(body))
    got = b""
    while not (b"$" in got and b"#" in got[got.index(b"$"):] and
               len(got) >= got.index(b"#", got.index(b"$")) + 3):
        chunk = c.recv(65536)
        if not chunk:
            raise EOFError(got)
        got += chunk
    start = got.index(b"$")
    c.sendall(b"+")
    return got[start + 1:got.index(b"#", start)].decode()


def test_gdb_takes_sp_and_pc_from_the_table_vtor_names(serve):
    s = serve("--listen", "127.0.0.1:0", "--gdb", "127.0.0.1:0")
    table = 0x20000400
    assert tool("-p", s.records, "write", "0xE000ED08", hex(table)).returncode == 0
    assert tool("-p", s.records, "write", hex(table), "0x20002000", "0x08000201").returncode == 0
    host, port = s.addresses["gdb"].rsplit(":", 1)
    with socket.create_connection((host, int(port))) as c:
        c.settimeout(20)
        regs = gdb_exchange(c, "g")
    words = [int.from_bytes(bytes.fromhex(regs[i:i + 8]), "little") for i in range(0, len(regs), 8)]
    assert (words[13], words[15]) == (0x20002000, 0x08000200)
    rc, err = s.stop()
    assert "SP and PC from the vector table at 0x20000400 that VTOR names" in err


@pytest.mark.parametrize("baud", [57600, 115200])
def test_single_reads_keep_their_bound_beside_a_gdb_stream_and_a_write_burst(serve, image,
                                                                            tmp_path, baud):
    s = serve("--listen", "127.0.0.1:0", "--gdb", "127.0.0.1:0", "-w", "8", "-b", str(baud),
              sim_flags=("--baud", str(baud), "--image", image))
    stop = threading.Event()
    streamed = []  # each packet's answer: right or not

    def gdb_stream():
        host, port = s.addresses["gdb"].rsplit(":", 1)
        with socket.create_connection((host, int(port))) as c:
            c.settimeout(60)
            # 500 words a packet, many turns each: put together in order.
            expected = b"".join(struct.pack("<I", pattern(BASE + 4 * i)) for i in range(500))
            while not stop.is_set():
                streamed.append(bytes.fromhex(gdb_exchange(c, f"m{BASE:x},7d0")) == expected)

    burst = tmp_path / "burst.bin"
    burst.write_bytes(bytes(8000 * 4))
    writer = subprocess.Popen([CLIENT, "-p", s.records, "load", burst, hex(BASE + 2 * REGION)],
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    streamer = threading.Thread(target=gdb_stream)
    streamer.start()
    try:
        for i in range(15):
            words, rc = read_words(s.records, BASE + 4 * i, 1, 1)
            assert rc == 0 and words == {BASE + 4 * i: pattern(BASE + 4 * i)}, i
    finally:
        stop.set()
        streamer.join()
        writer.kill()
        writer.wait()
    assert streamed and all(streamed), streamed
    rc, err = s.stop()
    assert rc == STOPPED, err


def test_a_gdb_packet_past_the_limit_drops_that_connection_only(serve):
    s = serve("--listen", "127.0.0.1:0", "--gdb", "127.0.0.1:0")
    host, port = s.addresses["gdb"].rsplit(":", 1)
    with socket.create_connection((host, int(port))) as c:
        c.settimeout(20)
        try:
            c.sendall(b"$m" + b"0" * 100000)
            assert c.recv(100) == b""  # closed
        except ConnectionResetError:
            pass
    assert tool("-p", s.records, "read", "0x100").returncode == 0
    rc, err = s.stop()
    assert rc == STOPPED
    assert err.count("a packet past the server's limit; dropped") == 1, err


@pytest.mark.parametrize("args,message", [
    (["--listen", "127.0.0.1:99999"], "--listen 127.0.0.1:99999: the port must be 0 to 65535"),
    (["--listen", ":65536"], "--listen :65536: the port must be 0 to 65535"),
    (["--gdb", "127.0.0.1:70000"], "--gdb 127.0.0.1:70000: the port must be 0 to 65535"),
    (["--gdb", "localhost"], "--gdb localhost is not HOST:PORT"),
    (["--no-such-option"], "the following argument was not expected: --no-such-option"),
    (["-w", "0"], "--window: Value 0 not in range 1 to 256"),
    (["--arch", "riscv", "--gdb", "127.0.0.1:0"], "--gdb serves ARM M-profile targets only"),
])
def test_usage_errors_exit_2_with_one_line_and_a_pointer_to_help(args, message):
    r = run(SERVER, ["-p", "NUL" if ON_WINE else "/dev/null", *args], timeout=20)
    assert r.returncode == 2
    assert r.stdout == ""
    lines = r.stderr.splitlines()
    assert lines[0].startswith("uartmem serve: ") and message in lines[0], r.stderr
    assert lines[1:] == ["see 'uartmem serve --help'"]


def test_a_port_that_does_not_open_is_one_line_on_stderr_and_exit_1(tmp_path):
    r = run(SERVER, ["-p", "COM9" if ON_WINE else str(tmp_path / "none")], timeout=20)
    assert r.returncode == 1
    assert r.stdout == ""  # the library's line stays off the results
    assert len(r.stderr.splitlines()) == 1 and "cannot open" in r.stderr, r.stderr
