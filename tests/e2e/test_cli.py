"""The uartmem tool against the simulated target."""
import filecmp
import os

import pytest

from conftest import CLI, ON_WINE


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
    r = cli("-p", s.port, "-w", window, "dump", "0x20000000", "64k", back)
    assert r.returncode == 0, r.stderr
    assert r.stderr == "", "no progress bar when standard error is not a terminal"
    assert filecmp.cmp(source, back, shallow=False)
    assert not os.path.exists(str(back) + ".part")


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
    assert r.stdout.splitlines()[-1] == "Memory Miss"
    assert r.stderr == "uartmem: read at 0x00000110 failed\n"
    assert cli("-p", s.port, "-w", "0", "read", "0").returncode == 2


def test_a_failed_exchange_names_its_address(sim, cli, tmp_path):
    s = sim("--silent")
    r = cli("-p", s.port, "read", "0x10", "2")
    assert r.returncode == 1
    assert r.stdout == "Uart Read Err\n"
    assert r.stderr == "uartmem: read at 0x00000010 failed\n"
    out = tmp_path / "out.bin"
    assert cli("-p", s.port, "dump", "0", "8", out).returncode == 1
    assert not out.exists() and not os.path.exists(str(out) + ".part")


def test_a_port_that_cannot_open(cli):
    r = cli("-p", "UARTMEMNONE", "read", "0")
    assert r.returncode == 1
    assert r.stdout == "Open \\\\.\\UARTMEMNONE Err: 2\n"
    assert "cannot open UARTMEMNONE" in r.stderr


@pytest.mark.parametrize("args", [
    [],
    ["read", "0"],
    ["-p", "X", "read"],
    ["-p", "X", "read", "zz"],
    ["-p", "X", "read", "0x100000000"],
    ["-p", "X", "read", "0xfffffffc", "2"],
    ["-p", "X", "write", "0"],
    ["-p", "X", "dump", "0", "6", "f"],
    ["-p", "X", "frobnicate"],
], ids=lambda a: " ".join(a) or "nothing")
def test_usage_errors_exit_2_without_touching_the_port(cli, args):
    r = cli(*args)
    assert r.returncode == 2, r.stdout + r.stderr
    assert r.stdout == "" or "Usage" in r.stdout


def test_help_and_version(cli):
    assert cli("--help").returncode == 0
    r = cli("--version")
    assert r.returncode == 0 and r.stdout.startswith("uartmem ")


def test_ports_lists_without_failing(cli):
    assert cli("ports").returncode == 0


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
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the tool has closed its end
                break
            if not chunk:
                break
            shown += chunk
        assert proc.wait() == 0
        assert proc.stdout.read() == b""
    os.close(master)
    if quiet:
        assert shown == b""
    else:
        assert b"1024/1024 words" in shown and b"words/s" in shown and b"left" in shown
