# Types that the stub of trekora._core names in its results. For type checkers only:
# there is no module trekora._typing at run time, so import from it under
# `if typing.TYPE_CHECKING:`.
from typing import Protocol

class ArrowArray(Protocol):
    """An Arrow array that the module returns. It exports itself through the Arrow
    PyCapsule interface and promises nothing else: read it with pyarrow.array(result),
    or hand it to any other consumer of __arrow_c_array__.
    """
    def __arrow_c_array__(self, requested_schema: object | None = None) -> tuple[object, object]: ...
