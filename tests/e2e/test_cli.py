"""The uartmem tool against the simulated target."""
import filecmp
import os
import re

import pytest

from conftest import CLI, ON_WINE, read_to_end, read_until, run_with_input


def test_write_then_read_words(sim, cli):
    s = sim()
    assert cli("-p", s.port, "write", "0x100", "1", "0xffffffff", "42").returncode == 0
    r = cli("-p", s.port, "read", "0x100", "4")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ("0x00000100: 0x00000001\n0x00000104: 0xffffffff\n"
                        "0x00000108: 0x0000002a\n0x0000010c: 0x00000000\n")


def test_a_preloaded_image_and_fill_read_back(sim, cli, tmp_path):
    image = tmp_path / "image.bin"
    image.write_bytes(bytes([1, 2, 3, 4, 5, 6]))
    s = sim("--image", f"{image}@0x2000", "--fill", "0xcccccccc")
    r = cli("-p", s.port, "read", "0x2000", "3")
    assert r.stdout == ("0x00002000: 0x04030201\n0x00002004: 0xcccc0605\n"
                        "0x00002008: 0xcccccccc\n")


@pytest.mark.parametrize("window", ["1", "16"])
def test_dump_load_and_verify_64k(sim, cli, tmp_path, window):
    data = os.urandom(64 * 1024)
    source, back = tmp_path / "source.bin", tmp_path / "back.bin"
    source.write_bytes(data)
    s = sim()
    assert cli("-p", s.port, "-w", window, "load", source, "0x20000000").returncode == 0
    r = cli("-p", s.port, "--window", window, "verify", source, "0x20000000")
    assert r.returncode == 0, r.stdout + r.stderr
    back.write_bytes(b"an older dump")
    r = cli("-p", s.port, "-w", window, "dump", "0x20000000", "64k", back)
    assert r.returncode == 0, r.stderr
    # No bar off a terminal, but the job's line, for a log to keep.
    assert re.fullmatch(r"65536 bytes in \d+\.\d s, [\d.]+ [KM]?i?B/s\n", r.stderr), r.stderr
    assert filecmp.cmp(source, back, shallow=False)
    assert sorted(tmp_path.iterdir()) == [back, source], "nothing left beside it"
    r = cli("-p", s.port, "-q", "dump", "0x20000000", "4", back)
    assert r.returncode == 0 and r.stderr == "", "-q: not even that"


def test_dash_is_standard_input_for_load_and_verify_and_standard_output_for_dump(sim, cli,
                                                                                 tmp_path):
    data = os.urandom(4096 + 2)
    s = sim("--fill", "0x11223344")
    r = run_with_input(["-p", s.port, "load", "-", "0x1000"], data)
    assert r.returncode == 0, r.stderr
    r = run_with_input(["-p", s.port, "verify", "-", "0x1000"], data)
    assert r.returncode == 0, r.stderr
    assert r.stdout.decode().startswith("4098 bytes at 0x00001000 match standard input")
    changed = data[:-1] + bytes([data[-1] ^ 0xFF])
    r = run_with_input(["-p", s.port, "verify", "-", "0x1000"], changed)
    assert r.returncode == 1 and b"1 of 1025 words differ" in r.stdout
    r = run_with_input(["-p", s.port, "dump", "0x1000", "4100", "-"], b"")
    assert r.returncode == 0, r.stderr
    assert r.stdout == data + bytes([0x22, 0x11]), "the word past the input's end kept"
    assert not (tmp_path / "-").exists()


def test_dump_follows_a_link_and_replaces_its_target(sim, cli, tmp_path):
    import stat
    s = sim("--fill", "0x04030201")
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "target.bin"
    target.write_bytes(b"old")
    target.chmod(0o600)
    link = tmp_path / "link"
    link.symlink_to(target)
    assert cli("-p", s.port, "dump", "0", "8", link).returncode == 0
    assert link.is_symlink() and target.read_bytes() == bytes([1, 2, 3, 4]) * 2
    if not ON_WINE:  # Windows has no mode bits to keep
        assert stat.S_IMODE(target.stat().st_mode) == 0o600
    assert sorted(p.name for p in (tmp_path / "real").iterdir()) == ["target.bin"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link", "real"]


@pytest.mark.skipif(ON_WINE, reason="Linux FIFOs and devices")
def test_dump_writes_a_fifo_or_a_device_in_place(sim, cli, tmp_path):
    import stat
    import threading
    s = sim("--fill", "0x04030201")
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    got = []
    reader = threading.Thread(target=lambda: got.append(fifo.read_bytes()))
    reader.start()
    assert cli("-p", s.port, "dump", "0", "8", fifo).returncode == 0
    reader.join(timeout=60)
    assert got == [bytes([1, 2, 3, 4]) * 2] and stat.S_ISFIFO(os.lstat(fifo).st_mode)
    assert cli("-p", s.port, "dump", "0", "8", "/dev/null").returncode == 0
    assert stat.S_ISCHR(os.lstat("/dev/null").st_mode)
    assert [p.name for p in tmp_path.iterdir()] == ["fifo"]


def test_an_input_past_the_address_space_fails_with_one_line(sim, cli, tmp_path):
    s = sim()
    f = tmp_path / "f.bin"
    f.write_bytes(bytes(12))
    for command in ("load", "verify"):
        r = cli("-p", s.port, command, f, "0xfffffffc")
        assert r.returncode == 1
        assert r.stderr == f"uartmem: {f} runs past address 0xFFFFFFFF\n"
    r = run_with_input(["-p", s.port, "load", "-", "0xfffffff8"], bytes(12))
    assert r.returncode == 1
    assert r.stderr.decode().replace("\r\n", "\n") == \
        "uartmem: standard input runs past address 0xFFFFFFFF\n"
    assert s.received() == [], "known before anything is sent"
    # Up to the very top is fine, from a file or a stream.
    f.write_bytes(bytes(range(8)))
    assert cli("-p", s.port, "load", f, "0xfffffff8").returncode == 0
    r = run_with_input(["-p", s.port, "verify", "-", "0xfffffff8"], bytes(range(8)))
    assert r.returncode == 0, r.stdout + r.stderr
    if not ON_WINE:
        # Endless: streamed, so it ends at the top of memory instead of eating it.
        r = cli("-p", s.port, "load", "/dev/zero", "0xffffe000")
        assert r.returncode == 1 and r.stderr.endswith("runs past address 0xFFFFFFFF\n")


def test_verify_names_the_differences_and_fails(sim, cli, tmp_path):
    f = tmp_path / "f.bin"
    f.write_bytes(bytes(16))
    s = sim()
    cli("-p", s.port, "write", "0x14", "9")
    r = cli("-p", s.port, "verify", f, "0x10")
    assert r.returncode == 1
    assert r.stdout == "0x00000014: file 0x00000000, target 0x00000009\n1 of 4 words differ\n"


def test_a_short_file_keeps_the_bytes_past_its_end(sim, cli, tmp_path):
    f = tmp_path / "f.bin"
    f.write_bytes(bytes([0xAA, 0xBB]))
    s = sim("--fill", "0x11223344")
    assert cli("-p", s.port, "load", f, "0x40").returncode == 0
    assert cli("-p", s.port, "read", "0x40").stdout == "0x00000040: 0x1122bbaa\n"
    assert cli("-p", s.port, "verify", f, "0x40").returncode == 0


def test_a_block_that_fails_part_way_names_the_word(sim, cli):
    s = sim("--wrong-address-every", "5")
    r = cli("-p", s.port, "-w", "1", "read", "0x100", "8")
    assert r.returncode == 1
    # The fifth reply misses, so the fourth word, which it would have vouched
    # for, is not counted either.
    assert len(r.stdout.splitlines()) == 3, "the words before it, and only words"
    assert r.stderr == ("uartmem: read at 0x0000010c failed: the reply was for another address "
                        "(Memory Miss)\n"), "one line, the library's inside it"


SILENT_HINT = (": no reply within 1 s (Uart Read Err): check the wiring, the rate (--baud) and "
               "that the target runs the agent\n")


def test_a_failed_exchange_names_its_address(sim, cli, tmp_path):
    s = sim("--silent")
    r = cli("-p", s.port, "read", "0x10", "2")
    assert r.returncode == 1
    assert r.stdout == ""
    assert r.stderr == "uartmem: read at 0x00000010 failed" + SILENT_HINT
    out = tmp_path / "out.bin"
    assert cli("-p", s.port, "dump", "0", "8", out).returncode == 1
    assert list(tmp_path.iterdir()) == [], "no file, and no temporary beside it"


def test_a_silent_target_gets_the_hint_once_a_command(sim, cli):
    s = sim("--silent")
    # get reads the two words as one list; set's verify reads after writes.
    for args in (["get", "0x10", "0x20"], ["set", "--verify", "0x10=1", "0x20=2"],
                 ["write", "--verify", "0x10", "1"]):
        r = cli("-p", s.port, *args)
        assert r.returncode == 1
        assert " failed" + SILENT_HINT in r.stderr, (args, r.stderr)
        assert r.stderr.count(SILENT_HINT) == 1


def test_get_of_a_target_that_never_answers_gives_up_after_two_words(sim, cli):
    s = sim("--silent")
    r = cli("-p", s.port, "get", "0x10", "0x20", "0x30", "0x40", "0x50")
    assert r.returncode == 1
    assert r.stdout.splitlines() == ["0x00000010 no reply within 1 s", "0x00000020 no reply within 1 s"] + \
        [f"0x000000{a}0 not read: the target has not answered" for a in (3, 4, 5)]
    assert r.stderr.endswith("uartmem: 3 more words not read: the target has not answered\n")


@pytest.mark.skipif(ON_WINE, reason="a Linux signal")
def test_a_dump_stopped_with_ctrl_c_leaves_no_file_behind(sim, tmp_path):
    import signal
    import subprocess
    import time
    s = sim("--baud", "115200")
    out = tmp_path / "out.bin"
    with subprocess.Popen([CLI, "-p", s.port, "dump", "0", "64k", str(out)],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as proc:
        time.sleep(1)
        stopped = time.monotonic()
        proc.send_signal(signal.SIGINT)
        _, err = proc.communicate(timeout=10)
    assert proc.returncode == 130
    assert time.monotonic() - stopped < 2, "it stops after the block in hand"
    assert err.startswith("uartmem: dump stopped at 0x"), err
    assert list(tmp_path.iterdir()) == []


def test_write_verify_reports_a_word_that_did_not_land(sim, cli):
    s = sim("--read-only", "--fill", "7")
    assert cli("-p", s.port, "write", "0x20", "7", "8").returncode == 0, "unacknowledged"
    r = cli("-p", s.port, "write", "--verify", "0x20", "7", "8")
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr == "uartmem: 0x00000024 reads back 0x00000007 after a write of 0x00000008\n"
    s = sim()
    assert cli("-p", s.port, "write", "--verify", "0x20", "7", "8").returncode == 0


@pytest.mark.parametrize("window", ["1", "4"])
def test_load_reads_back_as_it_goes_and_names_a_word_that_did_not_land(sim, cli, tmp_path, window):
    image = tmp_path / "image.bin"
    image.write_bytes(bytes(range(256)) * 4)  # 256 words: four groups of 64
    s = sim("--read-only", "--fill", "0")
    r = cli("-p", s.port, "-w", window, "load", image, "0x100")
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr == "uartmem: 0x000001fc reads back 0x00000000 after a write of 0xfffefdfc\n"
    s = sim("--baud", "115200", "--latency-ms", "16")
    assert cli("-p", s.port, "-w", window, "load", image, "0x100").returncode == 0
    assert cli("-p", s.port, "-w", window, "verify", image, "0x100").returncode == 0
    records = s.received()
    # Each group of 64 writes is followed by a read of its last word.
    kinds = ["r" if code == "5a5a5a5a" else "w" for code, _, _ in records[:4 * 65]]
    assert kinds == (["w"] * 64 + ["r"]) * 4


def test_a_port_that_does_not_exist(cli):
    r = cli("-p", "UARTMEMNONE", "read", "0")
    assert r.returncode == 1 and r.stdout == ""
    assert r.stderr == "uartmem: cannot open UARTMEMNONE: no such port (see 'uartmem ports')\n"


@pytest.mark.skipif(ON_WINE, reason="Linux devices")
@pytest.mark.parametrize("port", ["null", "shm", "/dev/null", "/etc/passwd", "/tmp"])
def test_a_path_that_exists_but_is_not_a_serial_port(cli, port):
    r = cli("-p", port, "read", "0")
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1] == f"uartmem: cannot open {port}: not a serial port"


@pytest.mark.skipif(ON_WINE, reason="a Linux lock")
def test_a_port_in_use_by_another_program(sim, cli):
    import fcntl
    s = sim()
    with open("/dev/" + s.device, "rb") as held:
        fcntl.flock(held, fcntl.LOCK_EX | fcntl.LOCK_NB)
        r = cli("-p", s.port, "read", "0")
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1] == f"uartmem: cannot open {s.port}: in use by another program"


ROOTS_ONLY = ("the device is root's only (ask an administrator, or add a udev rule that gives "
              "it a group, e.g. GROUP=\"dialout\", MODE=\"0660\")")


@pytest.mark.skipif(ON_WINE or os.geteuid() != 0, reason="root runs a Linux tool as nobody")
@pytest.mark.parametrize("mode, group, advice", [
    (0o660, "tty", "add yourself to the tty group (sudo usermod -aG tty $USER) and log in again"),
    (0o620, "tty", ROOTS_ONLY),  # the group may write but not read: joining it won't do
    (0o600, "tty", ROOTS_ONLY),
    (0o660, "root", ROOTS_ONLY),
])
def test_no_permission_names_a_group_only_when_joining_it_would_help(sim, mode, group, advice):
    import grp
    import shutil
    import subprocess
    import tempfile
    from conftest import LIB
    s = sim()
    device = "/dev/" + s.device
    os.chown(device, 0, grp.getgrnam(group).gr_gid)
    os.chmod(device, mode)
    # The tool where nobody can run it, with the library under the name it
    # is linked by: pytest's folders (and the build's, maybe) are root's alone.
    major = os.environ["UARTMEM_VERSION"].split(".")[0]
    with tempfile.TemporaryDirectory(prefix="uartmem-") as folder:
        os.chmod(folder, 0o755)
        shutil.copy(CLI, folder)
        shutil.copy(LIB, os.path.join(folder, "libuartmem.so." + major))
        r = subprocess.run(["runuser", "-u", "nobody", "--",
                            os.path.join(folder, os.path.basename(CLI)), "-p", s.port, "read",
                            "0"], capture_output=True, text=True, timeout=30,
                           env=dict(os.environ, LD_LIBRARY_PATH=folder))
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1] == f"uartmem: cannot open {s.port}: no permission: {advice}"


@pytest.mark.parametrize("args, message", [
    ([], "no command given"),
    (["read", "0"], "no port: give -p PORT, or set UARTMEM_PORT"),
    (["-p", "X", "read"], "ADDR is required"),
    (["-p", "X", "read", "zz"], "ADDR must be a 32-bit number (decimal or 0x hex), or a "
                                "variable's name with --elf FILE, not 'zz'"),
    (["-p", "X", "read", "0x100000000"], None),
    (["-p", "X", "read", "0xfffffffc", "2"], "the range runs past address 0xFFFFFFFF"),
    (["-p", "X", "write", "0"], "VALUE is required"),
    (["-p", "X", "dump", "0", "6", "f"], "LENGTH must be a multiple of 4"),
    (["-p", "X", "-w", "0", "read", "0"], None),
    (["-p", "X", "frobnicate"], "unknown command 'frobnicate'"),
    (["frobnicate", "-p", "X"], "unknown command 'frobnicate'"),
], ids=lambda a: " ".join(a) if isinstance(a, list) else "")
def test_usage_errors_are_one_line_and_exit_2_without_touching_the_port(cli, args, message):
    r = cli(*args, env={"UARTMEM_PORT": ""})
    assert r.returncode == 2, r.stdout + r.stderr
    assert r.stdout == ""
    first, see = r.stderr.splitlines()
    assert first.startswith("uartmem: ")
    if message:
        assert first == "uartmem: " + message
    command = [a for a in args if a in ("read", "write", "dump")]
    assert see == f"see 'uartmem{' ' + command[0] if command else ''} --help'"


def test_the_port_after_the_command_or_from_the_environment(sim, cli):
    s = sim()
    assert cli("write", "0x10", "5", "-p", s.port).returncode == 0
    assert cli("read", "-p", s.port, "0x10").stdout == "0x00000010: 0x00000005\n"
    r = cli("read", "0x10", env={"UARTMEM_PORT": s.port})
    assert r.stdout == "0x00000010: 0x00000005\n", r.stderr
    assert "-p,--port" in cli("read", "--help").stdout


def test_file_errors_name_the_file_and_send_nothing(sim, cli, tmp_path):
    s = sim()
    missing = tmp_path / "no" / "such" / "out.bin"
    for args, what in ([("load", tmp_path, "0"), f"cannot read {tmp_path}: "],
                       [("verify", tmp_path / "none.bin", "0"),
                        f"cannot read {tmp_path / 'none.bin'}: "],
                       [("dump", "0", "64k", missing), f"cannot write {missing}: "]):
        r = cli("-p", s.port, *args)
        assert r.returncode == 1, r.stderr
        assert len(r.stderr.splitlines()) == 1 and r.stderr.startswith("uartmem: " + what), \
            r.stderr
    assert s.received() == []


def test_help_and_version(cli):
    assert cli("--help").returncode == 0
    r = cli("--version")
    assert r.returncode == 0 and r.stdout == f"uartmem {os.environ['UARTMEM_VERSION']}\n"


def test_ports_lists_without_failing(cli):
    r = cli("ports")
    assert r.returncode == 0, r.stderr
    assert all(len(line.split(None, 1)) == 2 for line in r.stdout.splitlines())


@pytest.mark.skipif(ON_WINE, reason="a Linux terminal")
@pytest.mark.parametrize("quiet", [False, True])
def test_the_progress_bar_shows_on_a_terminal_unless_quiet(sim, tmp_path, quiet):
    import pty
    import subprocess
    s = sim()
    master, slave = pty.openpty()
    args = [CLI, "-p", s.port] + (["-q"] if quiet else []) + ["dump", "0", "4k",
                                                               str(tmp_path / "d.bin")]
    with subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=slave) as proc:
        os.close(slave)
        shown = read_to_end(master)
        assert proc.wait() == 0
        assert proc.stdout.read() == b""
    os.close(master)
    if quiet:
        assert shown == b""
    else:
        assert b"1024/1024 words" in shown and b"words/s" in shown and b"left" in shown


@pytest.mark.parametrize("rate", ["921600", "250000"])
def test_baud_sets_the_rate_of_the_line(sim, cli, rate):
    if ON_WINE and rate == "250000":
        pytest.skip("Wine sets only the rates with a Bnnn constant")
    s = sim("--baud", rate)
    assert cli("-p", s.port, "--baud", rate, "write", "0x10", "7").returncode == 0
    r = cli("read", "0x10", env={"UARTMEM_PORT": s.port, "UARTMEM_BAUD": rate})
    assert r.stdout == "0x00000010: 0x00000007\n", r.stderr
    if ON_WINE:
        return
    assert kernel_rates(s) == (int(rate), int(rate))


def kernel_rates(s):
    """The line keeps its settings after the close: its input and output
    rates as the kernel has them."""
    import fcntl
    import struct
    with open("/dev/" + s.device, "rb") as line:
        kernel = fcntl.ioctl(line, 0x802C542A, bytes(44))  # TCGETS2: a struct termios2
    return struct.unpack("=4IB19s2I", kernel)[-2:]


# The tool's global options go before the command or after it.
@pytest.mark.parametrize("options", [["-q"], ["-w", "4"], ["--json"], ["-b", "115200"]])
def test_global_options_before_or_after_the_command(sim, cli, options):
    s = sim()
    before = cli("-p", s.port, *options, "read", "0x10", "2")
    after = cli("read", "0x10", "2", *options, "-p", s.port)
    assert before.returncode == after.returncode == 0, before.stderr + after.stderr
    assert before.stdout == after.stdout
    if "--json" in options:
        import json
        assert [w["address"] for w in json.loads(before.stdout)] == [0x10, 0x14]
    else:
        assert before.stdout.startswith("0x00000010: ")
    r = cli("-p", s.port, "--json", "write", "0x10", "1")
    assert r.returncode == 2 and "write prints no JSON" in r.stderr and len(s.received()) == 4


# Each line option that has a variable: the variable holds a wrong value,
# the option the right one, before or after the command; with the option
# absent, the variable's (right) value applies.
@pytest.mark.parametrize("where", ["before", "after", "absent"])
@pytest.mark.parametrize("option", ["port", "baud", "svd"])
def test_an_option_given_wins_over_its_variable(sim, cli, option, where):
    s = sim("--baud", "57600")
    right = {"port": s.port, "baud": "57600", "svd": BOARD}[option]
    wrong = {"port": "COM9" if ON_WINE else "/dev/uartmem-no-such-port", "baud": "9600",
             "svd": BOARD + ".missing"}[option]
    flag = {"port": "-p", "baud": "-b", "svd": "--svd"}[option]
    variable = "UARTMEM_" + option.upper()
    env = {"UARTMEM_PORT": "", "UARTMEM_BAUD": "", "UARTMEM_SVD": "",
           variable: right if where == "absent" else wrong}
    command = ["regs", "GPIOB.*"] if option == "svd" else ["read", "0x10"]
    given = [] if where == "absent" else [flag, right]
    line = ["-p", s.port] if option == "baud" else []
    args = line + (given + command if where == "before" else command + given)
    r = cli(*args, env=env)
    assert r.returncode == 0, r.stderr
    if option == "svd":
        assert "GPIOB.PINCFG[5]" in r.stdout
        return
    assert r.stdout == "0x00000010: 0x00000000\n"
    assert len(s.received()) == 1
    if option == "baud" and not ON_WINE:
        assert kernel_rates(s) == (57600, 57600)


def test_a_rate_below_150_is_a_usage_error(cli):
    r = cli("-p", "X", "--baud", "110", "read", "0")
    assert r.returncode == 2 and "--baud" in r.stderr


BOARD = os.path.join(os.environ["UARTMEM_SOURCE"], "tests", "svd", "fixtures", "board.svd")


def test_regs_lists_the_registers_a_glob_matches(cli):
    r = cli("--svd", BOARD, "regs", "GPIOB.PINCFG[*]")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 8
    assert lines[5] == "GPIOB.PINCFG[5] 0x40020114 read-write 0x00000004  Pin configuration"
    r = cli("regs", "GPIO?.IDR", env={"UARTMEM_SVD": BOARD})
    assert [line.split()[0] for line in r.stdout.splitlines()] == ["GPIOA.IDR", "GPIOB.IDR",
                                                                   "GPIOC.IDR"]


NARROW = os.path.join(os.environ["UARTMEM_SOURCE"], "tests", "svd", "fixtures", "narrow.svd")


def test_regs_takes_a_part_of_a_name_sorts_by_address_and_keeps_its_columns(cli):
    def names(*args):
        r = cli(*args)
        assert r.returncode == 0, r.stderr
        return [line.split()[0] for line in r.stdout.splitlines()]

    assert names("--svd", BOARD, "regs", "idr") == ["GPIOA.IDR", "GPIOB.IDR", "GPIOC.IDR"]
    # AC.SCALER comes after AC.DBG in the file but lies below it.
    assert names("--svd", NARROW, "regs", "AC.*")[-3:] == ["AC.DBG", "AC.CALIB", "AC.SCALER"]
    assert names("--svd", NARROW, "regs", "--sort", "address", "AC.*")[-3:] == [
        "AC.SCALER", "AC.DBG", "AC.CALIB"]
    # 8-, 16- and 32-bit registers: every column starts where the others do.
    for svd in (NARROW, BOARD):
        r = cli("--svd", svd, "regs")
        assert r.returncode == 0, r.stderr
        columns = set()
        for line in r.stdout.splitlines():
            name, address, access, reset = line.split()[:4]
            at = line.index(address, len(name))
            columns.add((at, line.index(access, at + 10), line.index(reset, at + 10 + len(access))))
        assert len(columns) == 1, r.stdout


@pytest.mark.parametrize("pattern, message", [
    ("NOTHING", f"{BOARD} has no register, field or group NOTHING"),
    ("GPIOB.IRD", f"{BOARD} has no register, field or group GPIOB.IRD; did you mean GPIOB.IDR, "
                  "GPIOA.IDR or GPIOC.IDR?"),
    ("GPIOB.PINCFG[5].PULL", "GPIOB.PINCFG[5].PULL is a field of GPIOB.PINCFG[5]: regs lists "
                             "registers (get GPIOB.PINCFG[5].PULL shows it)"),
    ("GPIOZ.*", f"no register in {BOARD} matches 'GPIOZ.*'"),
])
def test_regs_that_matches_nothing_says_why_in_one_line(cli, pattern, message):
    r = cli("--svd", BOARD, "regs", pattern)
    assert r.returncode == 2 and r.stdout == "" and r.stderr == f"uartmem: {message}\n"


def test_get_shows_registers_with_their_fields_fields_groups_and_addresses(sim, cli):
    s = sim()
    assert cli("-p", s.port, "write", "0x40020114", "0xd").returncode == 0
    r = cli("-p", s.port, "--svd", BOARD, "get", "GPIOB.PINCFG[5]", "gpiob.pincfg[5].pull",
            "0x40020114", "GPIOB.KEY")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ("GPIOB.PINCFG[5] @ 0x40020114 = 0x0000000d\n"
                        "  DIR    [0]     = 0x1  Output\n"
                        "  PULL   [3:2]   = 0x3  PullUp\n"
                        "  LEVEL  [7:4]   = 0x0\n"
                        "GPIOB.PINCFG[5].PULL [3:2] = 0x3  PullUp\n"
                        "0x40020114 = 0x0000000d\n"
                        "GPIOB.KEY @ 0x40020200 (write-only)\n")
    before = len(s.received())
    r = cli("-p", s.port, "-w", "4", "--svd", BOARD, "get", "GPIOA")
    assert r.returncode == 0, r.stderr
    assert r.stdout.count(" @ ") == 10
    # Every readable register once, the write-only one never.
    read = sorted(int.from_bytes(bytes.fromhex(a), "little") for _, a, _ in s.received()[before:])
    assert read == [0x40010010] + [0x40010100 + 4 * i for i in range(8)]


def test_set_a_field_sends_one_read_and_one_write_of_the_right_word(sim, cli):
    s = sim()
    assert cli("-p", s.port, "write", "0x40020114", "0xfd").returncode == 0
    # A read's answer comes once the sim has logged what came before it.
    assert cli("-p", s.port, "read", "0x40020114").stdout == "0x40020114: 0x000000fd\n"
    before = len(s.received())
    r = cli("-p", s.port, "--svd", BOARD, "set", "GPIOB.PINCFG[5].PULL=PullDown")
    assert r.returncode == 0 and r.stdout == "" and r.stderr == ""
    # The write has no answer: a read behind it shows the sim has logged it.
    assert cli("-p", s.port, "read", "0x0").returncode == 0
    assert s.received()[before:-1] == [["5a5a5a5a", "14010240", "00000000"],
                                       ["a5a5a5a5", "14010240", "f9000000"]]
    r = cli("-p", s.port, "--svd", BOARD, "set", "--verify", "GPIOB.PINCFG[5]=7", "0x10=0x20",
            "UART.CR.MODE=Output")
    assert r.returncode == 0, r.stderr
    r = cli("-p", s.port, "--svd", BOARD, "get", "GPIOB.PINCFG[5].DIR", "0x10", "UART.CR.MODE")
    assert r.stdout == ("GPIOB.PINCFG[5].DIR [0] = 0x1  Output\n0x00000010 = 0x00000020\n"
                        "UART.CR.MODE [9:8] = 0x1  Output\n")
    # A plain address is the word there, aligned or not, as the target takes it.
    assert cli("-p", s.port, "set", "0x13=0x55").returncode == 0
    assert cli("-p", s.port, "get", "0x13", "0x10").stdout == ("0x00000013 = 0x00000055\n"
                                                               "0x00000010 = 0x00000020\n")


def test_set_verify_names_a_field_that_did_not_take(sim, cli):
    s = sim("--read-only", "--fill", "0")
    r = cli("-p", s.port, "--svd", BOARD, "set", "--verify", "GPIOB.PINCFG[5].PULL=PullUp")
    assert r.returncode == 1
    assert r.stderr == "uartmem: GPIOB.PINCFG[5].PULL reads back 0x0 after a write of 0x3\n"


@pytest.mark.parametrize("args, message", [
    (["set", "GPIOA.IDR=1"], "GPIOA.IDR is read-only"),
    (["set", "GPIOB.PINCFG[5].LEVEL=1"], "GPIOB.PINCFG[5].LEVEL is read-only"),
    (["set", "GPIOB.PINCFG[5].PULL=4"], "0x4 does not fit GPIOB.PINCFG[5].PULL's 2 bits"),
    (["set", "UART.CR=0x10000"], "0x10000 does not fit UART.CR's 16 bits"),
    (["set", "GPIOB.PINCFG[5].PULL=Up"],
     "'Up' is not a number nor one of GPIOB.PINCFG[5].PULL's values: None PullDown PullUp"),
    (["set", "GPIOB.KEY.VALUE=1"], "GPIOB.KEY.VALUE is in a write-only register, which can't be "
                                   "read to change one field: set GPIOB.KEY whole"),
    (["set", "GPIOB=1"], "GPIOB is a group of registers: name one register or field"),
    (["set", "GPIOB.PINCFG[5]"], "set wants NAME=VALUE, not 'GPIOB.PINCFG[5]'"),
    (["set", "0x10=1", "GPIOA.IDR=1"], "GPIOA.IDR is read-only"),
    (["get", "GPIOB.IRD"], f"{BOARD} has no register, field or group GPIOB.IRD; did you mean "
                           "GPIOB.IDR, GPIOA.IDR or GPIOC.IDR?"),
    (["get", "GPIOB.PINCFG[5].PUL"], f"{BOARD} has no register, field or group "
                                     "GPIOB.PINCFG[5].PUL; did you mean GPIOB.PINCFG[5].PULL?"),
], ids=lambda a: " ".join(a) if isinstance(a, list) else "")
def test_what_cannot_be_done_is_refused_before_anything_is_sent(sim, cli, args, message):
    s = sim()
    r = cli("-p", s.port, "--svd", BOARD, *args)
    assert r.returncode == 2 and r.stdout == ""
    assert r.stderr == f"uartmem: {message}\n"
    assert s.received() == []


def test_an_svd_file_that_is_not_one_is_one_line(cli, tmp_path):
    bad = tmp_path / "bad.svd"
    bad.write_text("<device>\n<peripherals>\n")
    for svd, message in ((bad, f"{bad}: line 3: not well-formed XML: unexpected end of data"),
                         (tmp_path, f"{tmp_path}: ")):
        r = cli("--svd", svd, "regs")
        assert r.returncode == 2 and r.stderr.startswith("uartmem: " + message), r.stderr
        assert len(r.stderr.splitlines()) == 1
    r = cli("-p", "X", "get", "GPIOB")
    assert r.returncode == 2 and "needs an SVD file" not in r.stderr and "SVD file" in r.stderr


@pytest.mark.skipif(ON_WINE, reason="a Linux terminal and signal")
def test_watch_on_a_terminal_marks_changes_and_leaves_the_terminal_clean(sim):
    import pty
    import signal
    import subprocess
    s = sim("--counter", "0x40011040")
    master, slave = pty.openpty()
    with subprocess.Popen([CLI, "-p", s.port, "--svd", BOARD, "watch", "UART.CHA.DATA",
                           "GPIOB.PINCFG[5]", "--interval", "100"],
                          stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE) as proc:
        os.close(slave)
        shown = read_until(master, lambda shown: shown.count(b"\x1b[7m") >= 2, 5)
        proc.send_signal(signal.SIGINT)
        shown = read_to_end(master, shown)
        assert proc.wait(timeout=5) == 130, proc.stderr.read()
    os.close(master)
    assert shown.startswith(b"\x1b[?25l")
    assert b"\x1b[5A" in shown, "redrawn in place over its five lines"
    assert b"\x1b[7mUART.CHA.DATA @ 0x40011040 = 0x00000002\x1b[0m" in shown
    assert b"\x1b[7mGPIOB" not in shown, "only what changed is marked"
    assert shown.endswith(b"\x1b[0m\x1b[?25h")


@pytest.mark.skipif(ON_WINE, reason="a Linux terminal and signal")
def test_watch_of_more_than_a_screen_shows_what_fits_and_counts_the_rest(sim):
    import fcntl
    import pty
    import signal
    import struct
    import subprocess
    import termios
    s = sim()
    master, slave = pty.openpty()
    fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 8, 80, 0, 0))
    # GPIOA is 10 registers and their fields: 34 lines.
    with subprocess.Popen([CLI, "-p", s.port, "--svd", BOARD, "watch", "GPIOA", "--interval", "50"],
                          stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.PIPE) as proc:
        os.close(slave)
        shown = read_until(master, lambda shown: shown.count(b"more lines") >= 2, 10)
        proc.send_signal(signal.SIGINT)
        assert proc.wait(timeout=5) == 130, proc.stderr.read()
    os.close(master)
    first = shown[:shown.index(b"more lines")]
    assert first.count(b"\n") == 6, "six lines of values, then the count, above the cursor"
    assert b"... and 28 more lines" in shown
    assert b"\x1b[7A" in shown, "backs up over exactly what it drew"


@pytest.mark.skipif(ON_WINE, reason="a Linux signal")
def test_watch_on_a_pipe_prints_a_line_a_change(sim):
    import re
    import signal
    import subprocess
    import threading
    s = sim("--counter", "0x40011040")
    with subprocess.Popen([CLI, "-p", s.port, "--svd", BOARD, "watch", "UART.CHA.DATA", "0x10",
                           "--interval", "100"], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as proc:
        # Wait for the lines, not for a time: a loaded machine polls late.
        guard = threading.Timer(30, proc.kill)
        guard.start()
        lines = [proc.stdout.readline().rstrip("\n") for _ in range(4)]
        guard.cancel()
        proc.send_signal(signal.SIGINT)
        out, err = proc.communicate(timeout=5)
    assert proc.returncode == 130, err
    lines += out.splitlines()
    stamp = r"\d\d:\d\d:\d\d\.\d\d\d "
    assert re.fullmatch(stamp + r"UART\.CHA\.DATA @ 0x40011040 = 0x00000000", lines[0])
    assert re.fullmatch(stamp + r"0x00000010 = 0x00000000", lines[1])
    assert re.fullmatch(stamp + r"UART\.CHA\.DATA @ 0x40011040 = 0x00000001 \(was 0x00000000\)",
                        lines[2])
    assert len(lines) >= 4 and all("0x00000010" not in line for line in lines[2:])


def le(word):
    return word.to_bytes(4, "little").hex()


def sent_by(s, cli, *args):
    """What the sim received for one run of the tool, and its result. A
    read before and after it shows that the sim has logged everything
    before each."""
    assert cli("-p", s.port, "read", "0x0").returncode == 0
    before = len(s.received())
    r = cli("-p", s.port, "--svd", NARROW, *args)
    assert cli("-p", s.port, "read", "0x0").returncode == 0
    records = s.received()[before:]
    assert records[-1] == ["5a5a5a5a", le(0), le(0)]
    return r, records[:-1]


def read(address):
    return ["5a5a5a5a", le(address), le(0)]


def write(address, value):
    return ["a5a5a5a5", le(address), le(value)]


def test_a_narrow_register_is_set_without_touching_its_neighbours(sim, cli):
    s = sim()
    assert cli("-p", s.port, "write", "0x42004404", "0xab131312").returncode == 0
    # SAMD21's AC: INTENCLR, INTENSET and INTFLAG share the word at 0x42004404.
    r, sent = sent_by(s, cli, "set", "AC.INTENSET=0x1")
    assert r.returncode == 2 and sent == []
    assert r.stderr == ("uartmem: AC.INTENSET shares the word at 0x42004404 with AC.INTENCLR and "
                        "AC.INTFLAG: the line writes whole words, so setting it would rewrite "
                        "those registers too (--whole-word writes them back as read)\n")
    # Asked for: the word read, the neighbours' flags written as 0 (no change).
    r, sent = sent_by(s, cli, "set", "--whole-word", "AC.INTENSET=0x1")
    assert r.returncode == 0, r.stderr
    assert sent == [read(0x42004404), write(0x42004404, 0xab000100)]
    assert r.stderr == ("uartmem: AC.INTENSET: rewrote AC.INTENCLR and AC.INTFLAG in the word at "
                        "0x42004404, as read but for flags that a write changes\n")
    # Alone in its word (byte 2): one write, nothing read, zeros around it.
    r, sent = sent_by(s, cli, "set", "AC.SCALER=0x15")
    assert r.returncode == 0 and r.stderr == ""
    assert sent == [write(0x42004420, 0x00150000)]
    # Another mode's view of the same bytes is no neighbour.
    r, sent = sent_by(s, cli, "set", "SERCOM0.SPI.BAUD=0x55")
    assert r.returncode == 0 and sent == [write(0x4200080c, 0x55)]


def test_a_field_set_writes_flags_that_clear_on_a_write_as_no_change(sim, cli):
    s = sim()
    assert cli("-p", s.port, "write", "0x42001008", "0xffff00fe").returncode == 0
    r, sent = sent_by(s, cli, "set", "RX.CFG.ENABLE=1")
    assert r.returncode == 0, r.stderr
    # OVF (oneToClear) and TOG (oneToToggle) written 0, LOW (zeroToClear) 1,
    # the write-only KEY its reset value, the bits no field describes 0.
    assert sent == [read(0x42001008), write(0x42001008, 0x00015a09)]
    r, sent = sent_by(s, cli, "set", "RX.STAT.MODE=1")
    assert r.returncode == 2 and sent == []
    assert "RX.STAT.ERRCNT changes with any write (modifiedWriteValues clear)" in r.stderr
    # The whole register by value: as given.
    r, sent = sent_by(s, cli, "set", "RX.CFG=0x3")
    assert r.returncode == 0 and sent == [write(0x42001008, 3)]


def test_reads_with_an_effect_are_made_only_when_named(sim, cli):
    s = sim()
    r, sent = sent_by(s, cli, "get", "RX")
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert ("RX.DATA @ 0x42001000 not read: its read has an effect (readAction modify): name it "
            "to read it") in lines
    assert ("RX.LEVEL @ 0x42001001 not read: its word holds RX.DATA, whose read has an effect "
            "(readAction modify): name it too to read both") in lines
    assert any(line.startswith("RX.POP @ 0x42001018 not read") for line in lines)
    assert "RX.STAMP @ 0x42001010 = 0x0000000000000000" in lines
    read_at = {int.from_bytes(bytes.fromhex(a), "little") for c, a, _ in sent if c == "5a5a5a5a"}
    assert read_at == {0x42001004, 0x42001008, 0x42001010, 0x42001014}
    r, sent = sent_by(s, cli, "get", "RX.LEVEL")
    assert r.returncode == 2 and sent == []
    assert r.stderr == ("uartmem: RX.LEVEL is not read: its word holds RX.DATA, whose read has "
                        "an effect (readAction modify): name it too to read both\n")
    r, sent = sent_by(s, cli, "get", "RX.LEVEL", "RX.DATA")
    assert r.returncode == 0 and sent == [read(0x42001000)]
    # A field set reads first: refused; the whole register by value is not.
    r, sent = sent_by(s, cli, "set", "RX.POP.MORE=1")
    assert r.returncode == 2 and sent == [] and "set RX.POP whole, by value" in r.stderr
    r, sent = sent_by(s, cli, "set", "RX.POP=0x100")
    assert r.returncode == 0 and sent == [write(0x42001018, 0x100)]
    # Nor is it read back to verify.
    r, sent = sent_by(s, cli, "set", "--verify", "RX.POP=0x100")
    assert r.returncode == 2 and sent == []
    assert r.stderr == ("uartmem: RX.POP can't be read back for --verify: its read has an effect "
                        "(readAction modify)\n")


def test_a_64_bit_register_is_two_words_low_first_and_shown_whole(sim, cli):
    s = sim()
    r, sent = sent_by(s, cli, "set", "--verify", "RX.STAMP=0x1122334455667788")
    assert r.returncode == 0, r.stderr
    assert sent == [write(0x42001010, 0x55667788), write(0x42001014, 0x11223344),
                    read(0x42001010), read(0x42001014)]
    r = cli("-p", s.port, "--svd", NARROW, "get", "RX.STAMP", "RX.STAMP.HI")
    assert r.stdout == ("RX.STAMP @ 0x42001010 = 0x1122334455667788\n"
                        "  LO     [31:0]  = 0x55667788\n"
                        "  HI     [63:32] = 0x11223344\n"
                        "RX.STAMP.HI [63:32] = 0x11223344\n")


def enum_svd(tmp_path):
    """A register of one field with named values, and one whose values are
    named only by digits, as some vendors' files have them."""
    def values(*pairs):
        return "<enumeratedValues>" + "".join(
            f"<enumeratedValue><name>{n}</name><description>{d}</description><value>{v}</value>"
            "</enumeratedValue>" for n, d, v in pairs) + "</enumeratedValues>"
    path = tmp_path / "enums.svd"
    path.write_text(
        "<device><name>D</name><peripherals><peripheral><name>P</name>"
        "<baseAddress>0x1000</baseAddress><registers>"
        "<register><name>SPEED</name><addressOffset>0</addressOffset><fields><field>"
        "<name>SEL</name><bitRange>[5:4]</bitRange>" +
        values(("Slow", "slow clock", 1), ("Fast", "fast clock", 2)) + "</field></fields></register>"
        "<register><name>CTRL</name><addressOffset>4</addressOffset><fields><field>"
        "<name>EN</name><bitRange>[0:0]</bitRange>" +
        values(("0", "Disabled", 0), ("1", "Enabled", 1)) + "</field><field>"
        "<name>MODE</name><bitRange>[2:1]</bitRange>" + values(("Idle", "Idle", 0)) +
        "</field></fields></register></registers></peripheral></peripherals></device>\n")
    return path


def test_set_takes_the_value_names_of_a_register_of_one_field(sim, cli, tmp_path):
    s = sim()
    svd = enum_svd(tmp_path)
    assert cli("-p", s.port, "write", "0x1000", "0xffffffff").returncode == 0
    r = cli("-p", s.port, "--svd", svd, "set", "P.SPEED=Fast")
    assert r.returncode == 0, r.stderr
    assert cli("-p", s.port, "read", "0x1000").stdout == "0x00001000: 0x00000020\n"
    # A register of two fields takes no field's names.
    for assignment, message in (
            ("P.SPEED=Medium", "'Medium' is not a number nor one of P.SPEED.SEL's values: Slow Fast"),
            ("P.CTRL=Idle", "'Idle' is not a number")):
        r = cli("-p", s.port, "--svd", svd, "set", assignment)
        assert r.returncode == 2 and r.stderr == f"uartmem: {message}\n"


def test_a_value_named_only_by_digits_is_shown_with_its_description(sim, cli, tmp_path):
    s = sim()
    svd = enum_svd(tmp_path)
    assert cli("-p", s.port, "write", "0x1004", "0x1").returncode == 0
    r = cli("-p", s.port, "--svd", svd, "get", "P.CTRL", "P.CTRL.EN")
    assert r.returncode == 0, r.stderr
    assert r.stdout == ("P.CTRL @ 0x00001004 = 0x00000001\n"
                        "  EN     [0]     = 0x1  1 (Enabled)\n"
                        "  MODE   [2:1]   = 0x0  Idle\n"
                        "P.CTRL.EN [0] = 0x1  1 (Enabled)\n")


def test_a_vendor_file_with_slips_loads_with_warnings(cli, tmp_path):
    slips = tmp_path / "slips.svd"
    regs = "".join(f"<register><name>R{i}</name><addressOffset>{4 * i}</addressOffset>"
                   "<access>read-writeonce</access></register>\n" for i in range(8))
    slips.write_text("<device><name>D</name><peripherals><peripheral><name>P</name>"
                     "<baseAddress>0x1000</baseAddress><registers>\n" + regs +
                     "<register><name>BAD</name><addressOffset>0x40</addressOffset><size>24"
                     "</size></register></registers></peripheral></peripherals></device>\n")
    r = cli("--svd", slips, "regs", "P.*")
    assert r.returncode == 0
    assert len(r.stdout.splitlines()) == 8
    warnings = r.stderr.splitlines()
    assert warnings[0] == (f"uartmem: {slips}:2: warning: <access> 'read-writeonce' taken as "
                           "read-writeOnce")
    assert warnings[-1] == f"uartmem: {slips}: 4 more warnings"
    assert len(warnings) == 6


def test_a_hostile_svd_file_is_refused_in_one_line(cli, tmp_path):
    head = ("<device><peripherals><peripheral><name>P</name><baseAddress>0</baseAddress>"
            "<registers>\n")
    tail = "</registers></peripheral></peripherals></device>\n"
    files = {
        "nested.svd": (head + "<cluster><name>C</name><addressOffset>0</addressOffset>" * 50000 +
                       "</cluster>" * 50000 + tail,
                       ": line 2: elements nest deeper than 64 levels"),
        "dims.svd": (head + "<cluster><name>C%s</name><dim>65536</dim><dimIncrement>0"
                     "</dimIncrement><addressOffset>0</addressOffset><register><name>R%s</name>"
                     "<dim>65536</dim><dimIncrement>4</dimIncrement><addressOffset>0"
                     "</addressOffset></register></cluster>" + tail,
                     ": line 2: arrays here make more than 1048576 registers"),
        "wide.svd": (head + "<register><name>R</name><addressOffset>0x100000020"
                     "</addressOffset><size>0x10000000000000020</size></register>" + tail,
                     ": line 2: <size> '0x10000000000000020' is past 64 bits"),
    }
    for name, (text, message) in files.items():
        path = tmp_path / name
        path.write_text(text)
        r = cli("--svd", path, "regs")
        assert r.returncode == 2 and r.stdout == ""
        assert r.stderr.splitlines() == [f"uartmem: {path}{message}"]


@pytest.mark.skipif(ON_WINE, reason="a Linux signal")
def test_watch_of_a_peripheral_never_reads_what_has_a_read_effect(sim):
    import signal
    import subprocess
    s = sim()
    with subprocess.Popen([CLI, "-p", s.port, "--svd", NARROW, "watch", "RX", "--interval", "50"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as proc:
        lines = []
        # The first poll gives a line each, the last register's last.
        while not lines or "RX.POP" not in lines[-1]:
            line = proc.stdout.readline()
            assert line, proc.stderr.read()
            lines.append(line.rstrip("\n"))
        proc.send_signal(signal.SIGINT)
        proc.communicate(timeout=10)
    assert proc.returncode == 130
    assert [line.split(" ", 1)[1] for line in lines if "not read" in line] == [
        "RX.DATA @ 0x42001000 not read: its read has an effect (readAction modify): name it to "
        "read it",
        "RX.LEVEL @ 0x42001001 not read: its word holds RX.DATA, whose read has an effect "
        "(readAction modify): name it too to read both",
        "RX.THRESH @ 0x42001002 not read: its word holds RX.DATA, whose read has an effect "
        "(readAction modify): name it too to read both",
        "RX.POP @ 0x42001018 not read: its read has an effect (readAction modify): name it to "
        "read it"]
    read_at = {a for c, a, _ in s.received() if c == "5a5a5a5a"}
    assert read_at and not read_at & {le(0x42001000), le(0x42001018)}


@pytest.mark.skipif(ON_WINE, reason="a Linux signal")
def test_watch_ends_at_ctrl_c_in_the_middle_of_a_long_interval(sim):
    import signal
    import subprocess
    s = sim()
    with subprocess.Popen([CLI, "-p", s.port, "watch", "0x10", "0x40", "--interval", "3600000"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True) as proc:
        assert proc.stdout.readline().endswith("0x00000010 = 0x00000000\n")
        assert proc.stdout.readline().endswith("0x00000040 = 0x00000000\n")
        proc.send_signal(signal.SIGINT)
        # Within the hour: the sleep ends with the signal, not its deadline.
        assert proc.wait(timeout=60) == 130, proc.stderr.read()


def test_sim_port_is_a_target_in_the_tools_own_process(cli):
    # No simulator process and no terminal: the model is linked in.
    r = cli("-p", "sim://", "write", "--verify", "0x20000000", "1", "0xfeedf00d")
    assert (r.returncode, r.stdout, r.stderr) == (0, "", "")
    r = cli("-p", "sim://", "fill", "0x100", "16", "0x5a5a5a5a")
    assert r.returncode == 0, r.stderr
    # A process's target starts blank, as the simulator does.
    r = cli("-p", "sim://", "read", "0x20000000", "2")
    assert r.stdout.splitlines() == ["0x20000000: 0x00000000", "0x20000004: 0x00000000"]
    r = cli("-p", "sim://board", "read", "0")
    assert r.returncode == 1
    assert r.stderr.splitlines()[-1] == "uartmem: cannot open sim://board: not a port name"
