"""Read and write 32-bit words in a target's memory over a serial line.

A thin layer over the uartmem library (``uartmem.dll`` on Windows,
``libuartmem.so`` elsewhere), on the standard library's ctypes only::

    import uartmem

    with uartmem.Target("COM3") as t:        # "ttyUSB0", "pts/3" on Linux
        t.write(0x20000000, 0xCAFEF00D)
        print(hex(t.read(0x20000000)))

A failed call raises :class:`TargetError`, whose message ends with the
library's own line (such as ``Memory Miss``) and whose ``result`` is the
library's result code (a :class:`Result`). The module turns the library's
printing off, so nothing reaches the host's standard output. The library holds one connection per process, so only one
:class:`Target` may be open at a time. Calls from several threads are taken
one at a time, each whole; :meth:`Target.close` waits for a call in flight.
"""
from __future__ import annotations

import ctypes
import ctypes.util
import os
import struct
import sys
import enum
import threading
from typing import Dict, List, Optional, Sequence, Union

__all__ = ["Result", "Target", "TargetError", "library_version", "load_library"]


def _project_version() -> str:
    """The project's version: from the file VERSION of the source tree this
    package sits in, else as the installed package's metadata has it (which
    the build read from that same file)."""
    here = os.path.dirname(os.path.abspath(__file__))
    try:
        with open(os.path.join(here, os.pardir, os.pardir, "VERSION")) as f:
            return f.read().strip()
    except OSError:
        pass
    try:
        from importlib.metadata import PackageNotFoundError, version
        return version("uartmem")
    except (ImportError, PackageNotFoundError):
        return "unknown"


__version__ = _project_version()

_WORD_MAX = 0xFFFFFFFF
_LIBRARY_NAME = "uartmem.dll" if sys.platform == "win32" else "libuartmem.so"

# What the module calls; a library from before them is refused at load.
_NEEDED = ("OpenConnection", "OpenConnectionEx", "ReadMemory", "WriteMemory", "CloseConnection",
           "ReadMemoryBlock", "WriteMemoryBlock", "WriteMemoryBlockReadBack", "GetLastResult",
           "GetLastMessageCopy", "GetVersion", "ReadMemoryList", "SetMessagesPrinted")

_loaded: Dict[str, ctypes.CDLL] = {}
# Held around every call into the library (ctypes lets go of the GIL), so
# that close() from one thread waits for a read in flight on another.
_lock = threading.RLock()
# The port of the one Target open in this process (its name, not the
# Target: a Target nobody holds any more is closed as it goes).
_open: Optional[str] = None


class Result(enum.IntEnum):
    """What a call came to, as the library's GetLastResult gives it."""
    OK = 0
    NOT_OPEN = 1
    BAD_ARGUMENT = 2
    OPEN_FAILED = 3
    WRITE_FAILED = 4
    NO_REPLY = 5
    MISS = 6
    LINE_ERROR = 7
    READ_FAILED = 8


class TargetError(Exception):
    """A call to the target failed; the message names the operation and address.

    ``result``: the library's result code (a :class:`Result`, or a plain int
    for a code newer than this module); ``os_error``: the system's error
    number for a failed open (0 for anything else); ``line``: the library's
    line, without its newline ("" when the failure was found here)."""

    def __init__(self, message: str, result: int, os_error: int = 0, line: str = "") -> None:
        super().__init__(message)
        try:
            self.result: int = Result(result)
        except ValueError:
            self.result = result
        self.os_error = os_error
        self.line = line


def _prefix_library() -> Optional[str]:
    """The library in the prefix this package is installed in: a tree of
    `cmake --install --prefix P` with the package's environment under P
    (P/lib/python3.X/site-packages/uartmem, or a virtual environment in P)."""
    here = os.path.dirname(os.path.abspath(__file__))
    folder = here
    for _ in range(6):
        folder = os.path.dirname(folder)
        for lib in ("lib", "lib64", "bin"):
            candidate = os.path.join(folder, lib, _LIBRARY_NAME)
            if os.path.exists(candidate):
                return candidate
    return None


def _candidates(path: Optional[str]) -> List[str]:
    if path is not None:
        return [path]
    named = os.environ.get("UARTMEM_LIBRARY")
    if named:
        return [named]
    beside = os.path.join(os.path.dirname(os.path.abspath(__file__)), _LIBRARY_NAME)
    prefix = _prefix_library()
    found = ctypes.util.find_library("uartmem")
    # Last, the bare name: the system's own search (PATH, LD_LIBRARY_PATH, ...).
    return [beside] + ([prefix] if prefix else []) + ([found] if found else []) + [_LIBRARY_NAME]


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the uartmem library: from ``path`` when given, else the one
    ``UARTMEM_LIBRARY`` names, else from beside this package, from the
    prefix it is installed in, or from the system's library path."""
    errors = []
    named = path is not None or bool(os.environ.get("UARTMEM_LIBRARY"))
    for candidate in _candidates(path):
        if not named and os.sep in candidate and not os.path.exists(candidate):
            continue
        if candidate in _loaded:
            return _loaded[candidate]
        try:
            loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL  # __stdcall there
            lib = loader(candidate)
        except OSError as e:
            errors.append(f"{candidate}: {e}")
            continue
        missing = [name for name in _NEEDED if not hasattr(lib, name)]
        if missing:
            errors.append(f"{candidate}: an older library, without {', '.join(missing)} "
                          f"(this module needs {__version__})")
            continue
        lib.OpenConnection.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.OpenConnection.restype = ctypes.c_int32
        lib.OpenConnectionEx.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int32]
        lib.OpenConnectionEx.restype = ctypes.c_int32
        lib.ReadMemory.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
        lib.ReadMemory.restype = ctypes.c_int32
        lib.WriteMemory.argtypes = [ctypes.c_uint32, ctypes.c_uint32]
        lib.WriteMemory.restype = ctypes.c_int32
        lib.CloseConnection.argtypes = []
        lib.CloseConnection.restype = ctypes.c_int32
        lib.GetLastResult.argtypes = [ctypes.POINTER(ctypes.c_int32)]
        lib.GetLastResult.restype = ctypes.c_int32
        lib.GetLastMessageCopy.argtypes = [ctypes.c_char_p, ctypes.c_int32]
        lib.GetLastMessageCopy.restype = ctypes.c_int32
        lib.GetVersion.argtypes = []
        lib.GetVersion.restype = ctypes.c_char_p
        lib.SetMessagesPrinted.argtypes = [ctypes.c_int32]
        lib.SetMessagesPrinted.restype = ctypes.c_int32
        lib.ReadMemoryList.argtypes = [ctypes.POINTER(ctypes.c_uint32),
                                       ctypes.POINTER(ctypes.c_uint32), ctypes.c_int32,
                                       ctypes.c_int32]
        lib.ReadMemoryList.restype = ctypes.c_int32
        lib.WriteMemoryBlockReadBack.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32),
                                                 ctypes.c_int32, ctypes.POINTER(ctypes.c_uint32),
                                                 ctypes.c_int32]
        lib.WriteMemoryBlockReadBack.restype = ctypes.c_int32
        # The line goes into the exception instead, so nothing of the
        # library's lands in the middle of the host's own output.
        lib.SetMessagesPrinted(0)
        lib.ReadMemoryBlock.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32),
                                        ctypes.c_int32, ctypes.c_int32]
        lib.ReadMemoryBlock.restype = ctypes.c_int32
        lib.WriteMemoryBlock.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32),
                                         ctypes.c_int32]
        lib.WriteMemoryBlock.restype = ctypes.c_int32
        _loaded[candidate] = lib
        return lib
    raise OSError("cannot load the uartmem library: " + "; ".join(errors or ["not found"]))


def library_version(library: Optional[str] = None) -> str:
    """The version of the uartmem library that ``load_library(library)`` loads."""
    return load_library(library).GetVersion().decode()


def _word(value: object, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    if not 0 <= value <= _WORD_MAX:
        raise ValueError(f"{what} must fit in 32 unsigned bits, not {value:#x}")
    return value


# The words of each group that WriteMemoryBlockReadBack reads one back after.
_GROUP_WORDS = 64


def _check_window(window: object) -> int:
    """The window as the library takes it (an int32_t: no more than 2**31 - 1
    in flight, which is no limit for any count there can be)."""
    if isinstance(window, bool) or not isinstance(window, int) or not 1 <= window <= 1 << 31:
        raise ValueError(f"window must be a positive int, not {window!r}")
    return min(window, (1 << 31) - 1)


def _span(address: int, words: int) -> None:
    if words > 0 and address + 4 * (words - 1) > _WORD_MAX:
        raise ValueError(f"{words} words from {address:#010x} run past 0xffffffff")


class Target:
    """A target on a serial port, opened as the object is made; closed on
    leaving a ``with`` block, by :meth:`close`, or when the object goes.
    ``with`` or :meth:`open` opens it again after a close."""

    def __init__(self, port: str, library: Optional[str] = None, baud: int = 115200) -> None:
        if not isinstance(port, str):
            raise TypeError(f"port must be a str, not {type(port).__name__}")
        if "\0" in port:  # C would open what comes before it
            raise ValueError("port: embedded null character")
        if isinstance(baud, bool) or not isinstance(baud, int):
            raise TypeError(f"baud must be an int, not {type(baud).__name__}")
        if not 150 <= baud <= 0x7FFFFFFF:
            raise ValueError(f"baud must be from 150 on, not {baud}")
        self.port = port
        self.baud = baud
        self._is_open = False
        self._lib = load_library(library)
        self.open()

    def __del__(self) -> None:
        try:
            if getattr(self, "_is_open", False):
                self.close()
        except Exception:  # the interpreter shutting down: the library closes on unload
            pass

    def open(self) -> "Target":
        """Opens the port at its rate, 8N1. Raises TargetError if it can't (a
        rate the port refuses included), or if another Target is open in this
        process."""
        global _open
        with _lock:
            if self._is_open:
                return self
            if _open is not None:
                raise TargetError(f"open {self.port}: {_open} is already open in this "
                                  "process, and the library holds one connection; close it first",
                                  Result.OPEN_FAILED)
            if self._lib.OpenConnectionEx(None, self.port.encode(), self.baud) != 0:
                raise self._failed(f"open {self.port}")
            self._is_open = True
            _open = self.port
        return self

    def close(self) -> None:
        """Closes the port; does nothing if it isn't open."""
        global _open
        with _lock:
            if self._is_open:
                self._lib.CloseConnection()
                self._is_open = False
                _open = None

    def __enter__(self) -> "Target":
        return self.open()

    def __exit__(self, *exc: object) -> None:
        self.close()

    def _check_open(self, operation: str, address: int) -> None:
        if not self._is_open:
            raise TargetError(f"{operation} at {address:#010x}: {self.port} is not open",
                              Result.NOT_OPEN)

    def _failed(self, what: str) -> TargetError:
        """The error for the call that just failed (under _lock): its line and
        result."""
        os_error = ctypes.c_int32(0)
        result = self._lib.GetLastResult(ctypes.byref(os_error))
        size = self._lib.GetLastMessageCopy(None, 0) + 1
        buffer = ctypes.create_string_buffer(size)
        self._lib.GetLastMessageCopy(buffer, size)
        said = buffer.value.decode(errors="replace").strip()
        return TargetError(f"{what} failed: {said}" if said else f"{what} failed", result,
                           os_error.value, said)

    def read(self, address: int) -> int:
        """The word at ``address``."""
        _word(address, "address")
        value = ctypes.c_uint32(0)
        with _lock:
            self._check_open("read", address)
            if self._lib.ReadMemory(address, ctypes.byref(value)) != 0:
                raise self._failed(f"read at {address:#010x}")
        return value.value

    def write(self, address: int, value: int) -> None:
        """Writes ``value`` to the word at ``address``. The target does not
        acknowledge writes: success means the request was sent."""
        _word(address, "address")
        _word(value, "value")
        with _lock:
            self._check_open("write", address)
            if self._lib.WriteMemory(address, value) != 0:
                raise self._failed(f"write at {address:#010x}")

    def read_block(self, address: int, count: int, *, as_bytes: bool = False,
                   window: int = 1) -> Union[List[int], bytes]:
        """``count`` words from ``address`` on: a list of ints, or with
        ``as_bytes`` their little-endian bytes. ``window`` read requests are
        kept in flight (1: one at a time); a larger one uses the whole line,
        if the target takes requests while it replies."""
        _word(address, "address")
        if isinstance(count, bool) or not isinstance(count, int) or count < 0:
            raise ValueError(f"count must be a non-negative int, not {count!r}")
        window = _check_window(window)
        _span(address, count)
        words = (ctypes.c_uint32 * max(count, 1))()
        with _lock:
            self._check_open("read", address)
            got = self._lib.ReadMemoryBlock(address, words, count, window)
            if got != count:
                raise self._failed(f"read at {address + 4 * max(got, 0):#010x}")
        values = list(words[:count])
        return struct.pack(f"<{count}I", *values) if as_bytes else values

    def write_block(self, address: int, values: Union[Sequence[int], bytes, bytearray]) -> None:
        """Writes words from ``address`` on: a sequence of ints, or bytes (a
        multiple of 4, little-endian). Every value is checked before any is sent."""
        _word(address, "address")
        if isinstance(values, (bytes, bytearray, memoryview)):
            data = bytes(values)
            if len(data) % 4:
                raise ValueError(f"bytes must be a multiple of 4 long, not {len(data)}")
            words = list(struct.unpack(f"<{len(data) // 4}I", data))
        else:
            words = [_word(v, f"values[{i}]") for i, v in enumerate(values)]
        _span(address, len(words))
        array = (ctypes.c_uint32 * max(len(words), 1))(*words)
        with _lock:
            self._check_open("write", address)
            sent = self._lib.WriteMemoryBlock(address, array, len(words))
            if sent != len(words):
                raise self._failed(f"write at {address + 4 * max(sent, 0):#010x}")

    def read_list(self, addresses: Sequence[int], *, window: int = 1) -> List[int]:
        """The words at ``addresses``, in the order given, with ``window`` read
        requests in flight: for registers scattered about, what
        :meth:`read_block` is for a run of words."""
        checked = [_word(a, f"addresses[{i}]") for i, a in enumerate(addresses)]
        window = _check_window(window)
        count = len(checked)
        if count == 0:
            return []
        if count > 0x7FFFFFFF:
            raise ValueError(f"at most 0x7fffffff addresses, not {count}")
        wanted = (ctypes.c_uint32 * count)(*checked)
        words = (ctypes.c_uint32 * count)()
        with _lock:
            self._check_open("read", checked[0])
            got = self._lib.ReadMemoryList(wanted, words, count, window)
            if got != count:
                raise self._failed(f"read at {checked[max(got, 0)]:#010x}")
        return list(words)

    def write_block_read_back(self, address: int, values: Sequence[int], *,
                              window: int = 1) -> List[int]:
        """Writes ``values`` from ``address`` on as :meth:`write_block` does,
        reading the last word of each group of 64 back as the writes go, and
        gives those read-backs (one a group) for the caller to compare: a
        target does not acknowledge writes. ``window`` read-backs are kept in
        flight (1: each group waits for the one before)."""
        _word(address, "address")
        words = [_word(v, f"values[{i}]") for i, v in enumerate(values)]
        window = _check_window(window)
        _span(address, len(words))
        groups = (len(words) + _GROUP_WORDS - 1) // _GROUP_WORDS
        array = (ctypes.c_uint32 * max(len(words), 1))(*words)
        backs = (ctypes.c_uint32 * max(groups, 1))()
        with _lock:
            self._check_open("write", address)
            done = self._lib.WriteMemoryBlockReadBack(address, array, len(words), backs, window)
            if done != len(words):
                raise self._failed(f"write at {address + 4 * max(done, 0):#010x}")
        return list(backs[:groups])
