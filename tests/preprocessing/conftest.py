import pyarrow as pa


def f64(values):
    return pa.array(values, pa.float64())


def u64(values):
    return pa.array(values, pa.uint64())


def ms(values):
    return pa.array(values, pa.int64())


def metres_north(m):
    """Latitude in degrees of a point m metres north of the equator (on the
    6371.0088 km sphere)."""
    return m / 1000.0 / 6371.0088 / 0.017453292519943295


def pylist(array):
    """A result column as a Python list."""
    return pa.array(array).to_pylist()
