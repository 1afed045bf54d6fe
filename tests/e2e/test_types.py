"""Variables by their C names and types (from the firmware's DWARF) in get,
set, watch and ptype, against uartmem-sim holding that firmware's image."""
import json
import os
import signal
import subprocess

import pytest

from conftest import CLI, ON_WINE, _command, _env

FILES = os.environ["UARTMEM_DEBUGINFO_FILES"]
ELF = os.path.join(FILES, "gcc-dwarf5.elf")
IMAGE = os.path.join(FILES, "gcc-dwarf5.bin") + "@0x20000000"
native = pytest.mark.skipif(ON_WINE, reason="the Windows tool reads no debug information")


@pytest.fixture
def board(sim, cli):
    """The firmware's image in a sim; the tool with its ELF file."""
    s = sim("--image", IMAGE)

    def go(*args, **kwargs):
        return cli("-p", s.port, "--elf", ELF, *args, **kwargs)

    go.sim = s
    return go


def address(board, name):
    return int(board("syms", name).stdout.split()[1], 16)


@native
def test_get_shows_members_elements_and_scalars_by_type(board):
    r = board("get", "config.mode", "config.gain", "config.offset", "config.name",
              "sensors[2].current.a", "s64", "flag", "grid[1][2]")
    assert r.returncode == 0, r.stderr
    values = [line.split(" = ", 1)[1] for line in r.stdout.splitlines()]
    assert values == ["MODE_RUNNING", "1.5", "-3", '"motor"', "30", "-6400000000", "true", "6"]
    # A struct named whole: a line a scalar, by its path.
    whole = board("get", "sensors[1]").stdout.splitlines()
    assert [line.split(" @ ")[0] for line in whole] == [
        "sensors[1].id", "sensors[1].current.a", "sensors[1].current.b", "sensors[1].scale"]


@native
def test_get_json_gives_numbers_names_and_text(board):
    r = board("get", "--json", "config.mode", "config.gain", "config.name", "s8", "u64", "flag",
              "*selected")
    assert r.returncode == 0, r.stderr
    got = {o["name"]: o for o in json.loads(r.stdout)}
    assert got["config.mode"]["value"] == 1 and got["config.mode"]["enum"] == "MODE_RUNNING"
    assert got["config.gain"]["value"] == 1.5 and got["config.gain"]["kind"] == "float"
    assert got["config.name"]["value"] == "motor"
    assert got["s8"]["value"] == -8 and got["s8"]["type"] == "int8_t"
    assert got["u64"]["value"] == 18000000000000000000 and got["u64"]["hex"]
    assert got["flag"]["value"] is True
    # *selected: what sensors[2] holds, followed through the pointer.
    assert got["*selected.current.a"]["value"] == 30
    assert got["*selected.id"]["address"] == address(board, "sensors") + 2 * 12


@native
def test_set_writes_within_the_type_and_keeps_a_bitfields_neighbours(board):
    r = board("set", "--verify", "config.mode=MODE_FAULT", "config.channel=2",
              "config.name=hi", "config.gain=-2.25")
    assert r.returncode == 0, r.stderr
    # s8 shares its word with s16: written back as read, when asked.
    r = board("set", "--whole-word", "s8=-1")
    assert r.returncode == 0, r.stderr
    r = board("get", "config.mode", "config.ready", "config.channel", "config.offset",
              "config.name", "config.gain", "s8", "s16")
    values = [line.split(" = ", 1)[1] for line in r.stdout.splitlines()]
    assert values == ["MODE_FAULT", "1", "2", "-3", '"hi"', "-2.25", "-1", "-1600"]


@native
@pytest.mark.parametrize("assignment, error", [
    ("s8=200", "does not fit a signed 8-bit value"),
    ("config.mode=BOGUS", "its names: MODE_IDLE, MODE_RUNNING, MODE_FAULT"),
    ("config=1", "config is struct config: set one of its members or elements"),
    ("config.name=far too long a name", "past the array's 12"),
    ("local=1", "local is a local of tick(): it lives in a register or on the stack"),
    ("s8=-1", "s8 shares its word with s16, which a write of the word would write back as read"),
])
def test_a_value_that_does_not_fit_is_refused_before_anything_is_sent(board, assignment, error):
    r = board("set", "u32=5", assignment)
    assert r.returncode == 2 and error in r.stderr, r.stderr
    assert not any(kind == "write" for kind, *_ in board.sim.received())


@native
def test_ptype_lays_out_a_type_and_get_names_a_local(board):
    r = board("ptype", "config")
    assert r.returncode == 0, r.stderr
    assert "config @ 0x" in r.stdout and ": struct config, 36 bytes" in r.stdout
    assert "+8:1        3b  unsigned int channel : 3" in r.stdout
    assert "{MODE_IDLE=0, MODE_RUNNING=1, MODE_FAULT=7}" in r.stdout
    r = board("get", "local")
    assert r.returncode == 2 and "local of tick()" in r.stderr
    r = board("syms", "--types", "grid")
    assert r.stdout.split()[-1] == "uint16_t[2][3]"


@native
def test_watch_reports_a_typed_change_by_its_value(sim, cli):
    u32 = int(cli("--elf", ELF, "syms", "u32").stdout.split()[1], 16)
    s = sim("--image", IMAGE, "--counter", f"{u32:#x}")
    proc = subprocess.Popen(_command(CLI, ["-p", s.port, "--elf", ELF, "watch", "--interval",
                                           "20", "u32"]),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=_env())
    lines = [proc.stdout.readline().decode() for _ in range(2)]
    proc.send_signal(signal.SIGINT)
    proc.communicate(timeout=10)
    first = int(lines[0].rsplit(" = ", 1)[1])
    assert "u32 @ " in lines[0], lines
    assert lines[1].rstrip().endswith(f"= {first + 1} (was {first})"), lines


def test_without_debug_information_symbols_stay_and_typed_forms_say_why(board, cli):
    plain = os.path.join(os.environ["UARTMEM_IMAGE_FILES"], "firmware.elf")
    r = cli("-p", board.sim.port, "--elf", plain, "get", "config.mode")
    assert r.returncode == 2
    want = ("need the Linux build" if ON_WINE else "no DWARF debug information")
    assert want in r.stderr, r.stderr
    r = cli("--elf", ELF, "ptype", "config")
    if ON_WINE:
        assert r.returncode == 2 and "need the Linux build" in r.stderr
    assert board("get", "u32").returncode == 0
