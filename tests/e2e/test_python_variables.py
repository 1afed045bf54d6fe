"""The Python module's variables by name and type (uartmem.variables),
against uartmem-sim holding the typed firmware's image, cross-checked with
the tool."""
import os
import sys

import pytest

from conftest import CLI, LIB, ON_WINE

pytestmark = pytest.mark.skipif(ON_WINE, reason="the module is tested with the Linux library")

sys.path.insert(0, os.path.join(os.environ["UARTMEM_SOURCE"], "python"))
import uartmem  # noqa: E402
from uartmem.variables import Variables  # noqa: E402

FILES = os.environ["UARTMEM_DEBUGINFO_FILES"]
ELF = os.path.join(FILES, "gcc-dwarf5.elf")
IMAGE = os.path.join(FILES, "gcc-dwarf5.bin") + "@0x20000000"


@pytest.fixture
def board(sim):
    s = sim("--image", IMAGE)
    with uartmem.Target(s.port, library=LIB) as t:
        yield t, Variables(ELF, tool=CLI), s


def test_values_read_by_type(board):
    t, v, _ = board
    cases = {"config.mode": "MODE_RUNNING", "config.gain": 1.5, "config.offset": -3,
             "config.channel": 5, "config.name": "motor", "config.level": "LEVEL_LOW",
             "sensors[2].current.a": 30, "s64": -6400000000, "u64": 18000000000000000000,
             "flag": True, "ratio": 0.1, "grid[1][2]": 6, "typed.c:hidden": 77}
    assert {name: v.get(t, name) for name in cases} == cases
    assert v.get(t, "sensors[1]") == {"sensors[1].id": 2, "sensors[1].current.a": -7,
                                      "sensors[1].current.b": 8, "sensors[1].scale": 2.0}
    assert v.get(t, "*selected")["*selected.current.a"] == 30


def test_writes_land_as_the_tool_reads_them(board, cli):
    t, v, s = board
    v.set(t, "config.mode", "MODE_FAULT")
    v.set(t, "config.channel", 2)
    v.set(t, "config.offset", -16)
    v.set(t, "config.name", "hi")
    v.set(t, "config.gain", -2.25)
    v.set(t, "s8", -1, whole_word=True)
    assert v.get(t, "config.ready") == 1  # the bitfield's neighbour kept
    t.close()
    r = cli("-p", s.port, "--elf", ELF, "get", "config.mode", "config.channel", "config.offset",
            "config.name", "config.gain", "s8", "s16")
    assert [line.split(" = ")[1] for line in r.stdout.splitlines()] == [
        "MODE_FAULT", "2", "-16", '"hi"', "-2.25", "-1", "-1600"]


@pytest.mark.parametrize("name, value, error, message", [
    ("s8", 128, ValueError, "does not fit s8 (int8_t): -128 to 127"),
    ("s8", 1.0, TypeError, "takes an int"),
    ("config.mode", "BOGUS", ValueError, "MODE_IDLE, MODE_RUNNING, MODE_FAULT"),
    ("config.channel", 8, ValueError, "0 to 7"),
    ("config.name", "far too long a name", ValueError, "past config.name's 12"),
    ("config", 1, ValueError, "config is struct config: set one of its members"),
    ("s16", 1, ValueError, "s16 shares its word with s8"),
    ("local", 1, ValueError, "local is a local of tick()"),
])
def test_bad_values_are_refused_before_anything_is_sent(board, name, value, error, message):
    t, v, s = board
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        v.set(t, name, value)
    assert not any(kind == "write" for kind, *_ in s.received())
