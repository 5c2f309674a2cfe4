from typing import Any, List, Optional, Sequence, Tuple

import numpy as np
import numpy.typing as npt

colour_forms: str

def parse_colour(colour: Any) -> Tuple[int, int, int]: ...
def two_tone(array: npt.NDArray[Any], out: npt.NDArray[Any], bright: Any, dark: Any,
             precision: str, threads: Any, layout: str, profile: Optional[bytes]) -> None: ...
def tone_map(array: npt.NDArray[Any], out: npt.NDArray[Any],
             stops: Optional[Sequence[Tuple[int, Any]]], preset: Optional[str], strength: Any,
             interpolate: Optional[str], precision: str,
             threads: Any, layout: str, profile: Optional[bytes]) -> None: ...
def profile_for_rgb(profile: bytes) -> bytes: ...
def presets() -> List[Tuple[str, str, str]]: ...
def recolour_file(src: str, dst: str, bright: Any, dark: Any, stops: Any, preset: Any, mid: Any,
                  strength: Optional[float], precision: str, threads: Any,
                  format: Optional[str], quality: Any, lossless: bool, png_compression: Any,
                  background: Any, colour_space: str, max_pixels: Any, replace: bool,
                  make_parents: bool, auto_orient: bool, strip: bool, png_palette: bool,
                  tiff_palette: bool, tiff_compression: str, subsampling: str, progressive: bool,
                  depth: Any, fit: Any,
                  frames: bool) -> Tuple[bool, bool, str, Optional[int]]: ...
def _exact_pass(dib: bytes, width: int, height: int, bright: Any, dark: Any,
                precision: str) -> bytes: ...
