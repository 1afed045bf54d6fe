"""The native programs around the library as a user starts them: the
simulated target on a line of its own, the soak and the benchmark."""
import os
import pty
import subprocess
import time

import pytest

from conftest import SIM

BUILD = os.environ["UARTMEM_BUILD"]
SOAK = os.path.join(BUILD, "uartmem-soak")
BENCH = os.path.join(BUILD, "uartmem-bench")
SVD_BENCH = os.path.join(BUILD, "uartmem-svd-bench")


@pytest.mark.parametrize("program, args, code", [
    (SIM, ["--fill", "0xZZ"], 2),
    (SIM, ["--image", "nothing-at"], 2),
    (SIM, ["--image", "/@0"], 1),
    (SIM, ["--device", "/dev/null"], 1),
    (SOAK, ["--help"], 0),
    (SOAK, ["--exchanges"], 2),
    (SOAK, ["--bogus", "1"], 2),
    (BENCH, ["--help"], 0),
    (BENCH, ["--bogus"], 2),
    (SVD_BENCH, ["--help"], 0),
    (SVD_BENCH, ["--rounds", "0"], 2),
], ids=lambda a: os.path.basename(a) if isinstance(a, str) else " ".join(map(str, a))
   if isinstance(a, list) else str(a))
def test_usage_and_file_errors_exit_at_once_with_one_line(program, args, code):
    r = subprocess.run([program, *args], capture_output=True, text=True, timeout=10,
                       stdin=subprocess.DEVNULL)
    assert r.returncode == code, r.stdout + r.stderr
    name = os.path.basename(program)
    if code == 0:
        assert r.stdout.startswith(name + ": ") and "--help" in r.stdout
        return
    lines = r.stderr.splitlines()
    assert r.stdout == "" and lines[0].startswith(name + ": ")
    assert lines[1:] == ([f"see '{name} --help'"] if code == 2 else [])


def test_the_sim_on_a_device_ends_when_the_line_hangs_up():
    master, slave = pty.openpty()
    device = os.ttyname(slave)
    os.close(slave)
    sim = subprocess.Popen([SIM, "--device", device], stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL)
    try:
        assert sim.stdout.readline().strip() == device
        time.sleep(0.5)  # a line that is up and quiet
        os.close(master)
        hung_up = time.monotonic()
        while True:
            pid, status, usage = os.wait4(sim.pid, os.WNOHANG)
            if pid or time.monotonic() - hung_up > 5:
                break
            time.sleep(0.02)
        assert pid, "the sim went on serving a line that had gone"
        assert time.monotonic() - hung_up < 1
        assert os.waitstatus_to_exitcode(status) == 1
        assert usage.ru_utime + usage.ru_stime < 0.3, "it waited, it did not spin"
        assert sim.stderr.read() == f"uartmem-sim: {device} hung up\n"
    finally:
        if sim.returncode is None and sim.poll() is None:
            sim.kill()


def test_a_load_killed_part_way_leaves_the_next_connection_in_step(sim, cli, tmp_path):
    # A load with eight records in flight, killed 0.4 s in on a line paced
    # at 115200 baud: what it queued goes on reaching the sim, and replies
    # coming back, for a while. The very next connection's first read is
    # right, the first time. The sim answers with the read's code, as the
    # agent does: what tells a whole reply from bytes out of step.
    from conftest import CLI
    s = sim("--baud", "115200", "--reply-code", "0x5A5A5A5A")
    data = os.urandom(64 * 1024)
    path = tmp_path / "random.bin"
    path.write_bytes(data)
    load = subprocess.Popen([CLI, "-p", s.port, "-w", "8", "load", str(path), "0x20000000"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        load.wait(timeout=0.4)
        pytest.fail(f"the load ended before it could be killed ({load.returncode})")
    except subprocess.TimeoutExpired:
        load.kill()
        load.wait()
    r = cli("-p", s.port, "read", "0x20000000")
    first = int.from_bytes(data[:4], "little")
    assert (r.returncode, r.stdout, r.stderr) == (0, f"0x20000000: {first:#010x}\n", "")


def _raw_port(device):
    import termios
    import tty
    fd = os.open("/dev/" + device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[6][termios.VMIN], attrs[6][termios.VTIME] = 0, 10  # a read waits 1 s at most
    termios.tcsetattr(fd, termios.TCSANOW, attrs)
    return fd


def _read_request(address):
    return (0x5A5A5A5A).to_bytes(4, "little") + address.to_bytes(4, "little") + bytes(4)


@pytest.mark.parametrize("window", [1, 8])
def test_no_reply_reaches_the_host_before_the_line_could_carry_it(sim, window):
    # However the sim waits (awake where the host waits on it, or leaving
    # the host's bytes unread while they could reach the target no sooner),
    # a reply's last byte comes no sooner than its request's write plus 24
    # characters, nor the k-th than the first request's write plus the
    # request and k + 1 replies back to back (12 + 12 (k + 1) characters).
    char = 10 / 115200
    s = sim("--baud", "115200")
    fd = _raw_port(s.device)
    try:
        count, sent, wrote, done, have = 96, 0, [], [], b""
        while len(done) < count:
            while sent < count and sent - len(done) < window:
                wrote.append(time.monotonic())
                os.write(fd, _read_request(4 * sent))
                sent += 1
            chunk = os.read(fd, 4096)
            assert chunk, f"no reply after {len(done)} of {count}"
            have += chunk
            now = time.monotonic()
            while len(have) >= 12:
                assert have[4:8] == (4 * len(done)).to_bytes(4, "little")
                done.append(now)
                have = have[12:]
        for k in range(count):
            assert done[k] - wrote[k] >= 24 * char, f"reply {k} came early"
            assert done[k] - wrote[0] >= (12 + 12 * (k + 1)) * char, f"reply {k} came early"
    finally:
        os.close(fd)
