"""Type stubs of the extension module fzimage._fzimage."""

import os
from typing import Any, Iterator, List, Optional, Sequence, Tuple, Union, overload

import numpy as np
import numpy.typing as npt

ArrayLike = Union[float, npt.ArrayLike]

__version__: str
STATUS_NAMES: Tuple[str, ...]
#: The engine's defaults: template and search sides (working pixels), the
#: lowest coefficient accepted, the grid's points across and down.
TEMPLATE_SIZE: int
SEARCH_SIZE: int
THRESHOLD: float
GRID: Tuple[int, int]
#: Short names of the matchers, as match(method=...) takes them.
MATCHERS: List[str]

class Window:
    """A grey window cut from an Image, or made from a 2-D uint8 array."""
    def __init__(self, pixels: npt.NDArray[np.uint8]) -> None: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def shape(self) -> Tuple[int, int]: ...
    @property
    def pixels(self) -> npt.NDArray[np.uint8]:
        """(height, width) uint8 view of the pixels; keeps the window alive."""
    @overload
    def to_image(self, x: float, y: float) -> Tuple[float, float]: ...
    @overload
    def to_image(self, x: npt.ArrayLike, y: npt.ArrayLike) -> Tuple[np.ndarray, np.ndarray]: ...
    @overload
    def to_window(self, x: float, y: float) -> Tuple[float, float]: ...
    @overload
    def to_window(self, x: npt.ArrayLike, y: npt.ArrayLike) -> Tuple[np.ndarray, np.ndarray]: ...
    def __array__(self, dtype: Any = None, copy: Optional[bool] = None) -> np.ndarray: ...

class Image:
    """A raster opened read-only at a down-scale factor; a context manager."""
    def __init__(self, path: Union[str, bytes, os.PathLike], factor: float = 1.0,
                 in_memory: bool = False, band: int = 0) -> None: ...
    def window(self, x: float, y: float, width: int, height: int, angle: float = 0.0) -> Window: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def path(self) -> str: ...
    @property
    def factor(self) -> float: ...
    @property
    def in_memory(self) -> bool: ...
    @property
    def band(self) -> int: ...
    def _native_window_seconds(self, x: float, y: float, width: int, height: int,
                               repeats: int) -> float: ...
    def __enter__(self) -> "Image": ...
    def __exit__(self, *args: Any) -> None: ...

class MatchResult:
    x: float
    y: float
    coefficient: float
    matched: bool
    def __iter__(self) -> Iterator[Union[float, bool]]: ...
    def __len__(self) -> int: ...
    def __getitem__(self, i: int) -> Union[float, bool]: ...

def match(template: Union[Window, npt.NDArray[np.uint8]],
          search: Union[Window, npt.NDArray[np.uint8]],
          method: str = "pyramid", refine: bool = True, threshold: float = 0.6) -> MatchResult: ...

def _native_match_seconds(template: Window, search: Window, method: str, refine: bool,
                          repeats: int) -> float: ...

class _JobArguments:
    factor: float
    template_width: int
    template_height: int
    search_width: int
    search_height: int
    grid_columns: int
    grid_rows: int
    threshold: float
    model: str
    fit: str
    forward_backward: bool
    round_trip_tolerance: float
    outlier_tolerance: float
    allowed_invalid: float
    threads: int
    in_memory: bool
    chain: List[str]
    first_band: int
    second_band: int

def _run_job(first: str, second: str, points: Optional[npt.ArrayLike],
             mapping: Optional[np.ndarray], arguments: _JobArguments,
             facts: Optional[Sequence[dict]] = ...) -> dict: ...
def _check_settings(arguments: _JobArguments) -> None: ...
def _fit_records(columns: dict, arguments: _JobArguments) -> Tuple[dict, dict]: ...
def _sample_range(path: str, factor: float, band: int) -> dict: ...
def _plan_dataset(paths: Sequence[str], pairs: str, grid_columns: int, grid_rows: int,
                  pixel_spacing: float, map_spacing: float, margin: float) -> dict: ...
def _adjust(facts: Sequence[dict], pairs: Sequence[Tuple[int, int, dict]], model: str,
            loss: str, references: Sequence[str], control: Sequence[str], loss_scale: float, sigma: bool,
            correct: str, correct_format: str, correct_mode: str) -> dict: ...
