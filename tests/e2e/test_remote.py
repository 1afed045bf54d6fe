"""A board on another machine: uartmem-sim on a pseudo-terminal, ser2net
serving it on a loopback TCP port, uartmem-remote (socat) making a second
pseudo-terminal from that port, and the library and the tool through the
chain. Everything listens on 127.0.0.1 only, and every process is stopped
at the end, whatever the result."""
import filecmp
import os
import shutil
import subprocess

import pytest

from conftest import ON_WINE, die_with_parent, start_ser2net

SOURCE = os.environ["UARTMEM_SOURCE"]
REMOTE = os.path.join(SOURCE, "tools", "remote", "uartmem-remote")

pytestmark = [
    pytest.mark.skipif(ON_WINE, reason="the chain is tested natively"),
    pytest.mark.skipif(not (shutil.which("ser2net") and shutil.which("socat")),
                       reason="needs ser2net and socat"),
]


def stop(proc):
    if proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


@pytest.fixture
def chain(sim, tmp_path):
    """chain(*sim_flags) -> (the sim, the port name that reaches it through
    ser2net and socat)."""
    started = []

    def build(*flags):
        s = sim(*flags)
        server, port = start_ser2net(s.device, tmp_path)
        started.append(server)
        remote = subprocess.Popen([REMOTE, f"127.0.0.1:{port}", f"uartmem-test-{port}"],
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True,
                                  preexec_fn=die_with_parent)
        started.append(remote)
        name = remote.stdout.readline().strip()
        assert name == f"shm/uartmem-test-{port}", "uartmem-remote named its port"
        return s, name

    yield build
    for proc in reversed(started):
        stop(proc)


def test_round_trips_through_the_chain(chain, host):
    s, port = chain()
    out = host("open", port, "roundtrip", 256, "write", 0x10, 1, "read", 0x10, "close")
    assert out == [f"open {port} -> 0", "roundtrip 256 ok", "write 0x00000010 -> 0",
                   "read 0x00000010 -> 0 0x00000001", "close -> 1"]
    assert s.received()[-2:] == [["a5a5a5a5", "10000000", "01000000"],
                                 ["5a5a5a5a", "10000000", "00000000"]]


def test_a_64k_load_dump_and_verify_through_the_chain(chain, cli, tmp_path):
    _, port = chain()
    source, back = tmp_path / "source.bin", tmp_path / "back.bin"
    source.write_bytes(os.urandom(64 * 1024))
    assert cli("-p", port, "load", source, "0x8000000").returncode == 0
    r = cli("-p", port, "verify", source, "0x8000000")
    assert r.returncode == 0, r.stdout + r.stderr
    assert cli("-p", port, "dump", "0x8000000", "64k", back).returncode == 0
    assert filecmp.cmp(source, back, shallow=False)


@pytest.mark.parametrize("flag,line", [("--silent", "Uart Read Err"),
                                       ("--wrong-address", "Memory Miss")])
def test_faults_come_through_the_chain_as_usual(chain, host, flag, line):
    _, port = chain(flag)
    out = host("open", port, "read", 0x10, "close")
    assert out[1:3] == [line, "read 0x00000010 -> -1 0xdeadbeef"]


def test_the_remote_script_refuses_bad_arguments():
    for args in [[], ["no-port-here"], ["127.0.0.1:1", "bad/name"]]:
        r = subprocess.run([REMOTE, *args], capture_output=True, text=True,
                           stdin=subprocess.DEVNULL)
        assert r.returncode == 2, args
