"""hexdump and fill through the tool against the sim."""
import os
import pathlib
import shutil
import subprocess

import pytest

from conftest import CLI, ON_WINE, read_to_end


def hexdump_c(data, base):
    """`hexdump -C -v` of data, its offsets moved to base."""
    out = subprocess.run(["hexdump", "-C", "-v"], input=data, capture_output=True,
                         check=True).stdout.decode()
    lines = []
    for line in out.splitlines():
        offset, rest = line[:8], line[8:]
        lines.append(f"{int(offset, 16) + base:08x}{rest}")
    return "\n".join(lines) + "\n"


@pytest.mark.skipif(shutil.which("hexdump") is None, reason="hexdump (bsdextrautils) missing")
def test_hexdump_lays_memory_out_as_hexdump_does(sim, cli, tmp_path):
    data = os.urandom(2048) + b"Hello, target!\n\x00\x7f\x80 ~"
    image = tmp_path / "image.bin"
    image.write_bytes(data)
    s = sim("--image", f"{image}@0x1000")
    cases = [(0x1000, "64"), (0x1003, "37"), (0x1001, "1"), (0x1000, "1k"),
             (0x1000 + 2048, str(len(data) - 2048)), (0x17FE, "17")]
    for address, length in cases:
        r = cli("-p", s.port, "hexdump", hex(address), length)
        assert r.returncode == 0, r.stderr
        n = 1024 if length == "1k" else int(length)
        want = hexdump_c(data[address - 0x1000:address - 0x1000 + n], address)
        assert r.stdout == want, (hex(address), length)
    r = cli("-p", s.port, "hexdump", "0xFFFFFFFF", "2")
    assert r.returncode == 2 and "past address 0xFFFFFFFF" in r.stderr


def test_fill_writes_every_word_of_the_range_and_nothing_past_it(sim, cli):
    s = sim("--fill", "0x11111111")
    r = cli("-p", s.port, "fill", "--verify", "0x2000", "1k", "0xdeadbeef")
    assert r.returncode == 0, r.stderr
    writes = [a for code, a, _ in s.received() if code == "a5a5a5a5"]
    assert len(writes) == 256
    r = cli("-p", s.port, "read", "0x1ffc", "258")
    values = [line.split()[1] for line in r.stdout.splitlines()]
    assert values == ["0x11111111"] + ["0xdeadbeef"] * 256 + ["0x11111111"]
    r = cli("-p", s.port, "fill", "0x2000", "6", "0")
    assert r.returncode == 2 and "multiple of 4" in r.stderr


def test_fill_names_a_word_that_did_not_land(sim, cli):
    s = sim("--read-only")
    r = cli("-p", s.port, "fill", "--verify", "0x100", "64", "0x5")
    assert r.returncode == 1
    # the block writes' own read-back of their last word shows it first
    assert r.stderr == "uartmem: 0x0000013c reads back 0x00000000 after a write of 0x00000005\n"


def on_a_terminal(args):
    """The tool with its standard error on a pseudo-terminal: what it shows."""
    import pty
    master, slave = pty.openpty()
    with subprocess.Popen([CLI, *map(str, args)], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=slave) as proc:
        os.close(slave)
        shown = read_to_end(master)
        assert proc.wait() == 0, shown
    os.close(master)
    return shown.decode()


@pytest.mark.skipif(ON_WINE, reason="a Linux terminal")
def test_long_jobs_end_with_a_summary_on_a_terminal_unless_quiet(sim, tmp_path):
    import re
    s = sim()
    data = tmp_path / "d.bin"
    data.write_bytes(os.urandom(4096))
    elf = pathlib.Path(os.environ["UARTMEM_IMAGE_FILES"]) / "firmware.elf"
    for args, size in [(["load", data, "0x1000"], 4096), (["verify", data, "0x1000"], 4096),
                       (["dump", "0x1000", "4k", tmp_path / "back.bin"], 4096),
                       (["fill", "0x3000", "1k", "7"], 1024), (["load", elf], 221),
                       (["verify", elf], 221)]:
        shown = on_a_terminal(["-p", s.port, *args])
        last = shown.replace("\r\n", "\n").rstrip("\n").split("\n")[-1]
        assert re.fullmatch(rf"{size} bytes in \d+\.\d s, \d+(\.\d (Ki|Mi))? ?B/s", last), (args, shown)
        assert on_a_terminal(["-p", s.port, "-q", *args]) == ""


@pytest.mark.skipif(ON_WINE, reason="a Linux terminal")
@pytest.mark.parametrize("command", ["load", "verify"])
def test_ctrl_c_ends_a_job_with_130_and_its_message_on_a_line_of_its_own(sim, tmp_path, command):
    import pty
    import signal
    s = sim("--baud", "9600")
    data = tmp_path / "d.bin"
    data.write_bytes(os.urandom(64 * 1024))
    master, slave = pty.openpty()
    with subprocess.Popen([CLI, "-p", s.port, "-b", "9600", command, str(data), "0x1000"],
                          stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=slave) as proc:
        os.close(slave)
        shown = b""
        while b"words/s" not in shown:  # the bar is up
            shown += os.read(master, 4096)
        proc.send_signal(signal.SIGINT)
        shown = read_to_end(master, shown)
        assert proc.wait(timeout=60) == 130
    os.close(master)
    text = shown.decode().replace("\r\n", "\n")
    assert f"\nuartmem: {command} stopped at 0x" in text, text


def test_help_names_the_tool_and_describes_every_positional(cli):
    commands = ["read", "write", "fill", "hexdump", "dump", "load", "verify", "regs", "syms",
                "get", "set", "watch", "ports"]
    for command in commands:
        r = cli(command, "--help")
        assert r.returncode == 0, command
        assert f"Usage: uartmem {command} " in r.stdout or f"Usage: uartmem.exe {command} " in r.stdout \
            or f"Usage: uartmem {command}\n" in r.stdout, r.stdout
        positionals = r.stdout.split("Positionals:\n", 1)
        if len(positionals) == 1:
            continue
        block = positionals[1].split("\n\n", 1)[0].splitlines()
        for i, line in enumerate(block):
            if not line.startswith("   "):  # a positional's own line
                described = len(line.split("  ")) > 2 and line.rstrip().split("  ")[-1].strip()
                following = i + 1 < len(block) and block[i + 1].startswith("   ")
                assert described or following, f"{command}: {line}"


def test_an_unaligned_address_is_warned_of_and_a_missing_svd_file_is_a_file_error(sim, cli):
    s = sim()
    r = cli("-p", s.port, "read", "0x1002")
    assert r.returncode == 0
    assert "warning: ADDR 0x00001002 is not a word's" in r.stderr
    assert cli("-p", s.port, "read", "0x1004").stderr == ""
    r = cli("-p", s.port, "--svd", "no-such.svd", "get", "X")
    assert r.returncode == 1 and "cannot read no-such.svd" in r.stderr, r.stderr
