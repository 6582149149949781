"""Hand-built Arrow C Data Interface producers (ctypes), for feeding the
module arrays that no Arrow library would ever produce: wrong buffer counts,
null pointers, bad offsets, bad views, out-of-range dictionary keys."""

import ctypes

import numpy as np


class ArrowSchema(ctypes.Structure):
    pass


class ArrowArray(ctypes.Structure):
    pass


SCHEMA_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowSchema))
ARRAY_RELEASE = ctypes.CFUNCTYPE(None, ctypes.POINTER(ArrowArray))

ArrowSchema._fields_ = [
    ("format", ctypes.c_char_p),
    ("name", ctypes.c_char_p),
    ("metadata", ctypes.c_char_p),
    ("flags", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowSchema))),
    ("dictionary", ctypes.POINTER(ArrowSchema)),
    ("release", SCHEMA_RELEASE),
    ("private_data", ctypes.c_void_p),
]
ArrowArray._fields_ = [
    ("length", ctypes.c_int64),
    ("null_count", ctypes.c_int64),
    ("offset", ctypes.c_int64),
    ("n_buffers", ctypes.c_int64),
    ("n_children", ctypes.c_int64),
    ("buffers", ctypes.POINTER(ctypes.c_void_p)),
    ("children", ctypes.POINTER(ctypes.POINTER(ArrowArray))),
    ("dictionary", ctypes.POINTER(ArrowArray)),
    ("release", ARRAY_RELEASE),
    ("private_data", ctypes.c_void_p),
]

_capsule_new = ctypes.pythonapi.PyCapsule_New
_capsule_new.restype = ctypes.py_object
_capsule_new.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
# Capsule names must outlive the capsules.
_NAMES = {name: ctypes.create_string_buffer(name) for name in (b"arrow_schema", b"arrow_array", b"something_else")}

ARROW_FLAG_NULLABLE = 2


def capsule(struct, name: bytes):
    return _capsule_new(ctypes.addressof(struct), _NAMES[name], None)


def address(buffer) -> int | None:
    """Address of a NumPy buffer, None for a null pointer, an int as is."""
    if buffer is None or isinstance(buffer, int):
        return buffer
    return buffer.ctypes.data


class Producer:
    """One array and its schema; counts the calls of the array's release.

    The instance owns every buffer, so it must outlive the call it is passed
    to. `__arrow_c_array__` hands out capsules over its structs."""

    def __init__(self, format: str, length: int, buffers, *, offset=0, null_count=0,
                 dictionary: "Producer | None" = None, schema_name=b"arrow_schema", array_name=b"arrow_array"):
        self.releases = 0
        self._keep = [buffers, dictionary]
        self.schema = ArrowSchema()
        self.schema.format = format.encode()
        self.schema.name = b""
        self.schema.flags = ARROW_FLAG_NULLABLE
        self._schema_release = SCHEMA_RELEASE(lambda s: None)
        self.schema.release = self._schema_release
        if dictionary is not None:
            self.schema.dictionary = ctypes.pointer(dictionary.schema)

        self._pointers = (ctypes.c_void_p * max(1, len(buffers)))(*[address(b) for b in buffers])
        self.array = ArrowArray()
        self.array.length = length
        self.array.offset = offset
        self.array.null_count = null_count
        self.array.n_buffers = len(buffers)
        self.array.buffers = ctypes.cast(self._pointers, ctypes.POINTER(ctypes.c_void_p))
        if dictionary is not None:
            self.array.dictionary = ctypes.pointer(dictionary.array)

        def release(pointer):
            self.releases += 1
            pointer.contents.release = ARRAY_RELEASE()

        self._array_release = ARRAY_RELEASE(release)
        self.array.release = self._array_release
        self._names = (schema_name, array_name)

    def __arrow_c_array__(self, requested_schema=None):
        return capsule(self.schema, self._names[0]), capsule(self.array, self._names[1])


def bitmap(valid) -> np.ndarray:
    """LSB-first validity bits of a sequence of booleans."""
    return np.packbits(np.asarray(valid, dtype=bool), bitorder="little")


def offsets(*values) -> np.ndarray:
    return np.asarray(values, dtype=np.int32)


def view(length: int, inline: bytes = b"", index: int = 0, offset: int = 0) -> bytes:
    """One 16-byte string view: inline up to 12 bytes, else prefix, buffer index and offset."""
    head = np.int32(length).tobytes()
    if 0 <= length <= 12:
        return head + inline.ljust(12, b"\0")
    return head + inline[:4].ljust(4, b"\0") + np.int32(index).tobytes() + np.int32(offset).tobytes()


def views(*items: bytes) -> np.ndarray:
    return np.frombuffer(b"".join(items), dtype=np.uint8).copy()
