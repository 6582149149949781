"""trekora: human-mobility data analysis with a native computing core."""

from trekora import _core

__all__ = ["_core"]
