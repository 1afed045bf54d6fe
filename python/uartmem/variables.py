"""Variables by their C names and types, from the firmware's ELF file.

The types come from the ``uartmem`` tool (``uartmem --elf FILE ptype
--json NAME``), which reads the file's DWARF debug information: the names
and values are the tool's own (``config.mode``, ``sensors[2].current.a``,
``*ptr``, ``main.c:hidden``; enums by name, floats as numbers, ``char``
arrays as text)::

    import uartmem
    from uartmem.variables import Variables

    v = Variables("build/firmware.elf")          # the tool from PATH, or tool=...
    with uartmem.Target("ttyUSB0") as t:
        v.get(t, "config.mode")                  # 'MODE_RUNNING'
        v.get(t, "sensors[2]")                   # {'sensors[2].id': 3, ...}
        v.set(t, "config.gain", 1.5)

A member narrower than its word (a bitfield, a ``char``) is written by
reading the word, changing its bits and writing the word back: a write the
firmware makes to that word in between is lost. A variable whose word holds
another variable is refused unless ``whole_word=True``, as the tool does.
"""
from __future__ import annotations

import json
import math
import os
import shutil
import struct
import subprocess
from typing import Any, Dict, Optional, Tuple, Union

__all__ = ["Variables"]

Value = Union[int, float, bool, str, bytes]


def _find_tool() -> str:
    """The uartmem tool: $UARTMEM_TOOL, else the one on PATH."""
    tool = os.environ.get("UARTMEM_TOOL") or shutil.which("uartmem")
    if not tool:
        raise FileNotFoundError("the uartmem tool is not on PATH: pass tool=, or set UARTMEM_TOOL")
    return tool


class Variables:
    """The variables of one ELF file, their layouts asked of the tool once
    a name and kept."""

    def __init__(self, elf: str, tool: Optional[str] = None) -> None:
        self.elf = os.fspath(elf)
        self.tool = tool or _find_tool()
        self._places: Dict[str, Dict[str, Any]] = {}

    def place(self, name: str) -> Dict[str, Any]:
        """The tool's layout of ``name``: address (None for ``*ptr``), size,
        type and its scalars; ValueError with the tool's reason for a name
        it can't follow."""
        if not isinstance(name, str) or not name or "\0" in name:
            raise ValueError(f"a variable's name, not {name!r}")
        if name not in self._places:
            done = subprocess.run([self.tool, "--elf", self.elf, "ptype", "--json", "--", name],
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True)
            if done.returncode != 0:
                said = done.stderr.strip().splitlines()
                raise ValueError(said[-1][len("uartmem: "):] if said and
                                 said[-1].startswith("uartmem: ") else said[-1] if said else
                                 f"the uartmem tool failed ({done.returncode}) on {name!r}")
            self._places[name] = json.loads(done.stdout)[0]
        return self._places[name]

    def _located(self, target: Any, name: str) -> Tuple[Dict[str, Any], int]:
        """The layout and its address; for ``*ptr``, the pointer read first."""
        p = self.place(name)
        if p["address"] is not None:
            return p, p["address"]
        pointer = self.place(name.strip().lstrip("*").strip())
        return p, _decode(pointer["scalars"][0], _read(target, pointer["address"], pointer["size"]))

    def get(self, target: Any, name: str) -> Union[Value, Dict[str, Value]]:
        """A scalar's value, or for a struct or array a dict of its scalars'
        values by path, read through ``target`` (a :class:`uartmem.Target`)."""
        p, address = self._located(target, name)
        data = _read(target, address, p["size"])
        values = {s["name"]: _decode(s, data[s["offset"]:s["offset"] + s["size"]])
                  for s in p["scalars"]}
        only = p["scalars"][0]["name"] if len(p["scalars"]) == 1 else None
        return values[only] if only == name else values

    def set(self, target: Any, name: str, value: Value, *, whole_word: bool = False) -> None:
        """Writes ``value`` to a scalar: checked against its type before
        anything is sent (ValueError, TypeError), then the words that hold
        it read, its bytes or bits changed, and the words written back."""
        p = self.place(name)
        if len(p["scalars"]) != 1 or p["scalars"][0]["name"] != name:
            raise ValueError(f"{name} is {p['type']}: set one of its members or elements")
        scalar = p["scalars"][0]
        _encode(scalar, value, bytearray(scalar["size"]))  # every check, before the read
        if p["shares_word_with"] and not whole_word:
            raise ValueError(f"{name} shares its word with {', '.join(p['shares_word_with'])}, "
                             "which a write of the word would write back as read: whole_word=True "
                             "to do so")
        p, address = self._located(target, name)
        first = address & ~3
        count = (address + p["size"] - first + 3) // 4
        words = bytearray(target.read_block(first, count, as_bytes=True))
        at = address - first
        mine = bytearray(words[at:at + p["size"]])
        _encode(scalar, value, mine)
        words[at:at + p["size"]] = mine
        target.write_block(first, bytes(words))


def _read(target: Any, address: int, size: int) -> bytes:
    first = address & ~3
    count = (address + size - first + 3) // 4
    data = target.read_block(first, count, as_bytes=True)
    return data[address - first:address - first + size]


def _width(s: Dict[str, Any]) -> int:
    return s["bit_size"] or 8 * s["size"]


def _decode(s: Dict[str, Any], data: bytes) -> Value:
    kind = s["kind"]
    if kind == "text":
        return data.split(b"\0", 1)[0].decode("utf-8", "backslashreplace")
    if kind == "raw":
        return bytes(data)
    bits = (int.from_bytes(data, "little") >> s["bit_offset"]) & ((1 << _width(s)) - 1)
    if kind == "float":
        return struct.unpack("<f" if s["size"] == 4 else "<d", data)[0]
    if kind == "bool":
        return bool(bits)
    if kind in ("signed", "enum") and bits >> (_width(s) - 1) and (
            kind == "signed" or any(v < 0 for v in s["enum"].values())):
        bits -= 1 << _width(s)
    if kind == "enum":
        names = [n for n, v in s["enum"].items() if v == bits]
        return names[0] if names else bits
    return bits


def _integer(s: Dict[str, Any], value: Any, signed: bool) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{s['name']} ({s['type']}) takes an int, not {value!r}")
    width = _width(s)
    low, high = (-(1 << (width - 1)), (1 << (width - 1)) - 1) if signed else (0, (1 << width) - 1)
    if not low <= value <= high:
        raise ValueError(f"{value} does not fit {s['name']} ({s['type']}): {low} to {high}")
    return value & ((1 << width) - 1)


def _encode(s: Dict[str, Any], value: Value, out: bytearray) -> None:
    """value into out, the scalar's bytes as they are now (a bitfield's
    neighbours kept)."""
    kind = s["kind"]
    if kind == "text":
        data = value.encode() if isinstance(value, str) else value
        if not isinstance(data, (bytes, bytearray)):
            raise TypeError(f"{s['name']} ({s['type']}) takes text, not {value!r}")
        if len(data) > s["size"]:
            raise ValueError(f"the text is {len(data)} bytes, past {s['name']}'s {s['size']}")
        out[:] = bytes(data) + bytes(s["size"] - len(data))
        return
    if kind == "float":
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise TypeError(f"{s['name']} ({s['type']}) takes a number, not {value!r}")
        if s["size"] == 4 and math.isfinite(value) and abs(value) > 3.4028234663852886e38:
            raise ValueError(f"{value} is past a float's range")
        out[:] = struct.pack("<f" if s["size"] == 4 else "<d", value)
        return
    if kind == "bool":
        if not isinstance(value, (bool, int)) or value not in (0, 1):
            raise ValueError(f"{s['name']} is a bool: True, False, 1 or 0, not {value!r}")
        bits = int(bool(value))
    elif kind == "enum":
        negative = any(v < 0 for v in s["enum"].values())
        if isinstance(value, str):
            if value not in s["enum"]:
                raise ValueError(f"{value!r} is not one of {s['name']}'s names: "
                                 f"{', '.join(s['enum'])}")
            value = s["enum"][value]
        bits = _integer(s, value, negative)
    elif kind in ("signed", "unsigned", "pointer"):
        bits = _integer(s, value, kind == "signed")
    else:
        raise ValueError(f"{s['name']} is {s['type']}: no value of it is taken")
    mask = ((1 << _width(s)) - 1) << s["bit_offset"]
    now = int.from_bytes(out, "little") & ~mask
    out[:] = (now | (bits << s["bit_offset"])).to_bytes(len(out), "little")

