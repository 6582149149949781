"""A pure-Python rendering of the factorization contract, independent of the
module: a row's value is its key (below), null is one more value; with sort
False codes number the values by first row, with sort True the non-null keys
ascend and null comes last; each code's representative is its value's first
row."""

import math

import pyarrow as pa

_NAN = object()


def value_key(value):
    """What decides equality and order of one Python value: floats fold both
    zeros into one and every NaN into one value ordered after +inf; strings
    compare by their UTF-8 bytes (Python bytes order is unsigned, prefix
    first); everything else compares as itself."""
    if value is None:
        return None
    if isinstance(value, float):
        return (1, 0.0) if math.isnan(value) else (0, value + 0.0)
    if isinstance(value, str):
        return value.encode()
    return value


def factorize(values, sort=False):
    """(codes, representatives) of a list of Python values (None = null)."""
    keys = [value_key(v) for v in values]
    first = {}
    for row, key in enumerate(keys):
        first.setdefault(key, row)
    if sort:
        order = sorted(k for k in first if k is not None) + ([None] if None in first else [])
    else:
        order = sorted(first, key=first.__getitem__)
    code = {key: c for c, key in enumerate(order)}
    return [code[k] for k in keys], [first[k] for k in order]


def python_values(array: pa.Array) -> list:
    """The rows of an Arrow array as plain Python values: temporal types as
    their stored integers, dictionaries decoded."""
    t = array.type
    if pa.types.is_dictionary(t):
        return python_values(array.dictionary_decode())
    if pa.types.is_timestamp(t) or pa.types.is_date64(t):
        return array.view(pa.int64()).to_pylist()
    if pa.types.is_date32(t):
        return array.view(pa.int32()).to_pylist()
    return array.to_pylist()
