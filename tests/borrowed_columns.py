"""Arrow string columns built over NumPy buffers without a copy, and a thread
that rewrites a few entries of such a buffer while a call reads it.

The module reads imported columns with the interpreter lock released, so a
Python thread can change the very offsets, views or keys a call is reading.
Such a caller may get a meaningless answer or a ValueError, never a crash, a
read outside the buffers or an internal failure."""

import threading

import numpy as np
import pyarrow as pa


class Rewriter:
    """Writes `high` into `target[positions]` and puts `low` back, over and
    over, until the block ends."""

    def __init__(self, target, positions, high, low=None):
        self.target, self.positions, self.high = target, positions, high
        self.low = target[positions].copy() if low is None else low
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        while not self.stop.is_set():
            self.target[self.positions] = self.high
            self.target[self.positions] = self.low

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.target[self.positions] = self.low


def offset_strings(strings, arrow_type):
    """A Utf8 / Binary column (32-bit offsets) or a Large one (64-bit) whose
    offsets and data buffers are the returned NumPy arrays."""
    large = arrow_type in (pa.large_utf8(), pa.large_binary())
    encoded = [s.encode() if isinstance(s, str) else s for s in strings]
    offsets = np.zeros(len(encoded) + 1, dtype=np.int64 if large else np.int32)
    offsets[1:] = np.cumsum([len(b) for b in encoded])
    data = np.frombuffer(b"".join(encoded), dtype=np.uint8).copy()
    array = pa.Array.from_buffers(arrow_type, len(encoded), [None, pa.py_buffer(offsets), pa.py_buffer(data)])
    assert array.buffers()[1].address == offsets.ctypes.data  # borrowed, not copied
    assert array.buffers()[2].address == data.ctypes.data
    return offsets, data, array


def view_strings(strings, arrow_type=pa.string_view()):
    """A Utf8View / BinaryView column whose views are the rows of the
    returned (n, 4) int32 array: length, prefix, buffer index, offset."""
    built = pa.array(strings, arrow_type)
    views = np.frombuffer(built.buffers()[1], dtype=np.int32).reshape(-1, 4).copy()
    array = pa.Array.from_buffers(arrow_type, len(built), [None, pa.py_buffer(views)] + built.buffers()[2:])
    assert array.buffers()[1].address == views.ctypes.data
    return views, array


def dictionary_strings(keys, entries):
    """A Dictionary<int32, Utf8> column whose keys buffer is `keys`."""
    keys = np.ascontiguousarray(keys, dtype=np.int32)
    array = pa.DictionaryArray.from_arrays(pa.array(keys), pa.array(entries, pa.utf8()))
    assert array.indices.buffers()[1].address == keys.ctypes.data
    return keys, array
