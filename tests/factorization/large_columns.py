"""Columns of at least 100000 rows for the thread-count comparisons, built the
same way in every interpreter (fixed seeds).

Their rows are laid out so that whatever the pool size (2 to 8 threads, so 2
to 8 chunks), values first occur only in the first 40 % of the rows, in a
stretch around the middle and in the last 2 %; nulls (where a column has
them) lie only in a short stretch in the middle. 32- and 64-bit integers,
dates and timestamps spread over a range far wider than 4 n, so they are
hashed, not coded through a dense table; 8- and 16-bit ones are always dense.
Every column but those of 250000 rows is a slice of a longer parent."""

import numpy as np
import pyarrow as pa

SIZES = (100_000, 100_001, 250_000)
DICTIONARY_ENTRIES = 120_000
SLICE_OFFSET = 5


def _layout(n: int, rng, pool_size: int):
    """Pool indices per row: pool[:a] everywhere, pool[a:b] first met in the
    middle stretch, pool[b:] first met in the last 2 % of the rows."""
    a, b = pool_size * 6 // 10, pool_size * 9 // 10
    idx = rng.integers(0, a, n)
    mid0, mid1 = int(n * 0.5), int(n * 0.55)
    tail = int(n * 0.98)
    idx[mid0:mid1] = rng.integers(0, b, mid1 - mid0)
    idx[mid0] = a  # a new value right at the middle
    idx[tail:] = rng.integers(0, pool_size, n - tail)
    idx[n - 1] = pool_size - 1  # a value met only on the last row
    return idx


def _null_mask(n: int, with_nulls: bool):
    if not with_nulls:
        return None
    mask = np.zeros(n, bool)
    start = int(n * 0.5) + 17
    mask[start:start + 40] = True
    return mask


def _float_pool(rng, size: int) -> np.ndarray:
    pool = rng.normal(size=size).round(2) * 1000
    specials = np.array([0x0000000000000000, 0x8000000000000000, 0x7FF8000000000000, 0xFFF8000000000000,
                         0x7FF0000000000001, 0xFFF00000DEADBEEF, 0x7FF0000000000000, 0xFFF0000000000000],
                        np.uint64).view(np.float64)  # +0, -0, NaNs with other signs and payloads, +inf, -inf
    pool[size // 2: size // 2 + 8] = specials  # among the values first met in the middle
    pool[-8:] = specials
    return pool


def _pool(kind: str, rng, size: int) -> pa.Array:
    wide = rng.integers(-2**62, 2**62, size)
    if kind == "bool":
        return pa.array(np.arange(size) % 2 == 0)
    if kind in ("int8", "int16", "uint8", "uint16"):
        info = np.iinfo(kind)
        return pa.array(rng.integers(info.min, info.max, size, endpoint=True).astype(kind))
    if kind in ("int32", "date32"):
        values = pa.array(rng.integers(-2**31, 2**31 - 1, size).astype(np.int32))
        return values if kind == "int32" else values.view(pa.date32())
    if kind == "uint32":
        return pa.array(rng.integers(0, 2**32 - 1, size).astype(np.uint32))
    if kind == "uint64":
        return pa.array(wide.astype(np.uint64) + np.uint64(2**63))
    if kind == "int64":
        return pa.array(wide)
    if kind == "date64":
        return pa.array(wide // 86_400_000 * 86_400_000).view(pa.date64())
    if kind.startswith("timestamp"):
        unit = kind.split("_")[1]
        return pa.array(wide).view(pa.timestamp(unit, tz="Europe/Rome" if unit == "ms" else None))
    if kind == "float64":
        return pa.array(_float_pool(rng, size))
    if kind == "float32":
        with np.errstate(invalid="ignore"):  # NaN payloads narrowed
            return pa.array(_float_pool(rng, size).astype(np.float32))
    # Byte strings: short and long (more than 12 bytes) values, the empty
    # value, a value and its own prefix.
    words = [f"v{i:x}" + ("-a-longer-tail" if i % 3 == 0 else "") for i in range(size)]
    words[size // 2] = ""
    words[size // 2 + 1] = words[1][:-1]
    if kind in ("utf8", "large_utf8", "utf8_view"):
        return pa.array(words, pa.large_utf8() if kind == "large_utf8" else pa.utf8())
    data = [w.encode() + b"\x00z" if i % 7 == 0 else w.encode() for i, w in enumerate(words)]
    return pa.array(data, pa.large_binary() if kind == "large_binary" else pa.binary())


VIEWS = {"utf8_view": pa.string_view(), "binary_view": pa.binary_view()}


PLAIN_KINDS = ("bool", "int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64", "date32", "date64",
               "timestamp_s", "timestamp_ms", "timestamp_us", "timestamp_ns", "float32", "float64",
               "utf8", "large_utf8", "utf8_view", "binary", "large_binary", "binary_view")
KEY_TYPES = ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")


def _plain(kind: str, n: int, seed: int) -> pa.Array:
    rng = np.random.default_rng(seed)
    pool = _pool(kind, rng, 20_000)
    parent = n + (SLICE_OFFSET if n != 250_000 else 0)
    idx = _layout(parent, rng, len(pool))
    with_nulls = kind in ("bool", "int8", "int32", "uint64", "date64", "timestamp_ns", "float32", "float64", "utf8",
                          "large_binary", "utf8_view", "binary_view")
    mask = _null_mask(parent, with_nulls)
    column = pool.take(pa.array(idx, mask=mask))
    if kind in VIEWS:
        column = pa.array(column.to_pylist(), VIEWS[kind])
    return column.slice(SLICE_OFFSET) if parent != n else column


def _dictionary(key: str, values_type: str, seed: int) -> pa.Array:
    rng = np.random.default_rng(seed)
    m = DICTIONARY_ENTRIES
    # The entries repeat their strings (equal entries share a code), hold one
    # null entry and the empty string, both only in the middle.
    entry_idx = _layout(m, rng, 50_000)
    entries = pa.array([f"e{i}" + ("-long-long-tail" if i % 4 == 0 else "") for i in range(50_000)],
                       pa.utf8() if values_type == "utf8" else pa.large_utf8())
    entry_mask = np.zeros(m, bool)
    entry_mask[m // 2 + 3] = True
    values = entries.take(pa.array(entry_idx, mask=entry_mask))
    values = pa.concat_arrays([values.slice(0, m // 2), pa.array([""], values.type), values.slice(m // 2)])
    n = 100_001
    limit = min(len(values), np.iinfo(key).max + 1)
    keys = rng.integers(0, limit, n)
    mask = _null_mask(n, True)
    return pa.DictionaryArray.from_arrays(pa.array(keys.astype(key), mask=mask), values)


def columns() -> dict:
    out = {}
    for i, kind in enumerate(PLAIN_KINDS):
        for n in SIZES:
            out[f"{kind} n={n}"] = _plain(kind, n, 1000 * i + n % 7)
    for j, key in enumerate(KEY_TYPES):
        for values_type in ("utf8", "large_utf8"):
            out[f"dictionary<{key}, {values_type}>"] = _dictionary(key, values_type, 77 + j)
    out["float64 all null"] = pa.nulls(100_000, pa.float64())
    out["utf8 all null"] = pa.array([None] * 100_000, pa.utf8())
    out["int64 all null, sliced"] = pa.array(np.zeros(100_010, np.int64), mask=np.ones(100_010, bool)).slice(10)
    out["float64 bitmap without nulls"] = pa.Array.from_buffers(
        pa.float64(), 100_000, [pa.array(np.ones(100_000, bool)).buffers()[1],
                                pa.array(_float_pool(np.random.default_rng(5), 100_000)).buffers()[1]], null_count=0)
    return out


def digest(codes, representatives) -> str:
    import hashlib
    h = hashlib.sha256()
    h.update(np.asarray(codes, np.uint32).tobytes())
    h.update(np.asarray(representatives, np.uint64).tobytes())
    return h.hexdigest()
