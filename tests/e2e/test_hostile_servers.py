"""Network ports against hostile servers: every call over tcp:// and
rfc2217:// ends within its bound whatever the server sends, and a server
that turns the client away fails the open with its own number. Small
scripted servers on loopback, one behaviour each."""
import socket
import threading

import pytest

from test_network import COM_PORT, DO, IAC, KINDS, SB, WILL, Scripted, echo_reads


class Hostile:
    """A server on loopback that treats every connection with behave(conn,
    n) (n counts the connections from 0), each in a thread of its own, until
    closed; what the client sends is read and dropped unless behave reads."""

    def __init__(self, behave, reads=True):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.behave, self.reads = behave, reads
        self.done = threading.Event()
        self.conns = []
        self.threads = [threading.Thread(target=self.accept, daemon=True)]
        self.threads[0].start()

    def accept(self):
        n = 0
        while not self.done.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            self.conns.append(conn)
            for target in ([self.drain] if self.reads else []) + [self.run]:
                t = threading.Thread(target=target, args=(conn, n), daemon=True)
                t.start()
                self.threads.append(t)
            n += 1

    def drain(self, conn, _):
        try:
            while not self.done.is_set() and conn.recv(65536):
                pass
        except OSError:
            pass

    def run(self, conn, n):
        try:
            self.behave(self, conn, n)
        except OSError:
            pass  # the client closed
        finally:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def send_forever(self, conn, chunk):
        while not self.done.is_set():
            conn.sendall(chunk)

    def close(self):
        self.done.set()
        try:
            self.listener.shutdown(socket.SHUT_RDWR)  # wakes the accept
        except OSError:
            pass
        self.listener.close()
        for conn in self.conns:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for t in self.threads:
            t.join(timeout=15)
        for conn in self.conns:
            conn.close()


def flood(data):
    # In large pieces, so that it outruns a client that takes it 4 KiB a time.
    return lambda server, conn, n: server.send_forever(conn, data * ((1 << 20) // len(data)))


def ask_forever(server, conn, n):
    # Every option offered and asked for, over and over.
    server.send_forever(conn, b"".join(bytes([IAC, verb, option]) for verb in (WILL, DO)
                                       for option in range(1, 256) if option != COM_PORT))


def endless_subnegotiation(server, conn, n):
    conn.sendall(bytes([IAC, SB, COM_PORT, 101]))
    server.send_forever(conn, b"\x00" * 65536)


def turn_away(server, conn, n):
    conn.sendall(b"Port already in use\r\n")


def close_at_first(times):
    """Closes the first `times` connections at once, saying nothing (a
    device another accepter still holds), then answers reads, in Telnet
    for any client that speaks it."""
    def behave(server, conn, n):
        if n < times:
            return
        telnet = Scripted.__new__(Scripted)  # its grammar, on this connection
        telnet.answer, telnet.on_request = (lambda command, value: value), echo_reads
        data = b""
        while not server.done.is_set():
            chunk = conn.recv(4096)
            if not chunk:
                return
            data = telnet.handle(conn, data + chunk)
    return behave


def banner_then_reads(server, conn, n):
    conn.sendall(b"ser2net port 3333 device /dev/ttyUSB0 [115200N81]\r\n" * 3)
    close_at_first(0)(server, conn, n)


# What the server does, the kinds it is tried with, and the outcome of an
# open, two reads and a close: "busy" (the open fails with 170), "works"
# (every call succeeds), None (anything but a good read).
HOSTILE = [
    ("flood", flood(b"\x5a"), KINDS, None),
    ("escaped 0xFF flood", flood(b"\xff\xff"), KINDS, None),
    ("requests for every option", ask_forever, ["rfc2217"], None),
    ("requests for every option, never reading", ask_forever, ["rfc2217"], None),
    ("an endless subnegotiation", endless_subnegotiation, ["rfc2217"], None),
    ("turned away with a reason", turn_away, KINDS, "busy"),
    ("closed at once, then free", close_at_first(4), KINDS, "works"),
    ("a banner, then reads", banner_then_reads, ["tcp"], "works"),
]
CASES = [(name, behave, kind, outcome) for name, behave, kinds, outcome in HOSTILE
         for kind in kinds]


@pytest.mark.parametrize("what,behave,kind,outcome", CASES,
                         ids=[f"{c[0]}-{c[2]}" for c in CASES])
def test_every_call_ends_within_its_bound_whatever_the_server_sends(host, what, behave, kind,
                                                                     outcome):
    server = Hostile(behave, reads=outcome is None and "never reading" not in what)
    name = f"{kind}://127.0.0.1:{server.port}"
    try:
        out = host("clock", "open", name, "clock", "read", 0x10, "clock", "read", 0x10, "clock",
                   "close", "clock")
    finally:
        server.close()
    took = {}
    lines = []
    for line in out[1:]:  # the first clock: the host's start
        if line.startswith("clock "):
            took[len(took)] = int(line.split()[1]) / 1000
        else:
            lines.append(line)
    opened, first, second, closed = (took[i] for i in range(4))
    print(what, kind, f"open {opened:.2f} s, reads {first:.2f} s and {second:.2f} s, "
          f"close {closed:.2f} s")
    # The open: 3 s to connect, 1 s each round of settings, 1 s of retries;
    # a record 1 s and the quiet guard (2.25 s at most); the close's linger
    # 1 s. The bounds here leave room for a loaded machine.
    assert opened < 6 and first < 6 and second < 6 and closed < 3, out
    if outcome == "busy":
        assert lines[:2] == [f"Open {name} Err: 170", f"open {name} -> -1"]
        assert opened >= 0.9  # tried again for its second
    elif outcome == "works":
        assert lines == [f"open {name} -> 0", "read 0x00000010 -> 0 0x600d0010",
                         "read 0x00000010 -> 0 0x600d0010", "close -> 1"]
    else:
        assert lines[0].startswith(f"open {name} -> ") or lines[0].startswith(f"Open {name} Err")
        assert lines[-1].startswith("close -> ")
        # Whatever a flood's bytes made of the reads, none is taken as good.
        assert not any(l.startswith("read 0x00000010 -> 0") for l in lines)


def test_the_tool_says_a_server_turned_it_away(cli):
    server = Hostile(turn_away, reads=False)
    try:
        r = cli("-p", f"socket://127.0.0.1:{server.port}", "read", "0x10")
    finally:
        server.close()
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr == (f"uartmem: cannot open socket://127.0.0.1:{server.port}: the server turned "
                        "the connection away (ser2net: \"Port already in use\": another client "
                        "has the port)\n")
