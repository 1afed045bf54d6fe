"""A host in one process, through the library with ctypes, for steps that
must share the library's state (its quiet guard):
  library_steps.py LIB PORT STEP...
  open | close
  read ADDR           prints the word, or 'fail'
  block ADDR COUNT WINDOW   prints how many words came
"""
import ctypes
import os
import sys

lib = ctypes.CDLL(sys.argv[1])
lib.OpenConnection.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
lib.ReadMemory.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32)]
lib.ReadMemoryBlock.argtypes = [ctypes.c_uint32, ctypes.POINTER(ctypes.c_uint32),
                                ctypes.c_int32, ctypes.c_int32]
port = sys.argv[2].encode()
steps = iter(sys.argv[3:])
for step in steps:
    if step == "open":
        print("open", lib.OpenConnection(None, port), flush=True)
    elif step == "close":
        lib.CloseConnection()
    elif step == "read":
        word = ctypes.c_uint32()
        ok = lib.ReadMemory(int(next(steps), 0), ctypes.byref(word)) == 0
        print(f"{word.value:#010x}" if ok else "fail", flush=True)
    elif step == "block":
        address, count, window = (int(next(steps), 0) for _ in range(3))
        values = (ctypes.c_uint32 * count)()
        print("block", lib.ReadMemoryBlock(address, values, count, window), flush=True)
    else:
        sys.exit(f"unknown step {step}")
