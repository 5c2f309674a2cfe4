import os
from typing import IO, List, Literal, NamedTuple, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt
from PIL import Image

Colour = Union[str, Tuple[int, int, int], Sequence[int]]
Stop = Tuple[int, Colour]
Layout = Literal["RGB", "RGBA", "BGR", "BGRA"]
Pixels = Union[npt.NDArray[np.uint8], npt.NDArray[np.uint16]]
Path = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Buffer = Union[bytes, bytearray, memoryview]
_Out = TypeVar("_Out", bound=np.ndarray)

__version__: str
COLOUR_FORMS: str
EXTENSIONS: Tuple[str, ...]

class FileError(OSError):
    filename: str
    message: str
    kind: Optional[str]
    def __init__(self, message: str, filename: str, errno: Optional[int] = ...,
                 kind: Optional[str] = ...) -> None: ...

class Preset(NamedTuple):
    name: str
    map: str
    about: str

def parse_colour(colour: Colour) -> Tuple[int, int, int]: ...
def presets() -> List[Preset]: ...
# From the command's table of options, by python/make_stubs.py: not to be edited.
@overload
def two_tone(
    image: Image.Image,
    bright: Colour,
    dark: Colour,
    *,
    mid: Optional[Colour] = ...,
    mid_point: Optional[int] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    threads: Optional[int] = ...,
    out: None = ...,
    layout: Layout = ...,
) -> Image.Image: ...
@overload
def two_tone(
    image: npt.ArrayLike,
    bright: Colour,
    dark: Colour,
    *,
    mid: Optional[Colour] = ...,
    mid_point: Optional[int] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    threads: Optional[int] = ...,
    out: None = ...,
    layout: Layout = ...,
) -> Pixels: ...
@overload
def two_tone(
    image: npt.ArrayLike,
    bright: Colour,
    dark: Colour,
    *,
    mid: Optional[Colour] = ...,
    mid_point: Optional[int] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    threads: Optional[int] = ...,
    out: _Out,
    layout: Layout = ...,
) -> _Out: ...
@overload
def tone_map(
    image: Image.Image,
    stops: Optional[Union[str, Sequence[Stop]]] = ...,
    *,
    preset: Optional[Literal["sepia", "cyanotype", "selenium", "platinum", "gold-tone", "noir", "infrared", "thermal", "night-vision", "neon-pop", "lagoon", "citrus", "ember", "sunset", "aurora", "cobalt"]] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    threads: Optional[int] = ...,
    out: None = ...,
    layout: Layout = ...,
) -> Image.Image: ...
@overload
def tone_map(
    image: npt.ArrayLike,
    stops: Optional[Union[str, Sequence[Stop]]] = ...,
    *,
    preset: Optional[Literal["sepia", "cyanotype", "selenium", "platinum", "gold-tone", "noir", "infrared", "thermal", "night-vision", "neon-pop", "lagoon", "citrus", "ember", "sunset", "aurora", "cobalt"]] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    threads: Optional[int] = ...,
    out: None = ...,
    layout: Layout = ...,
) -> Pixels: ...
@overload
def tone_map(
    image: npt.ArrayLike,
    stops: Optional[Union[str, Sequence[Stop]]] = ...,
    *,
    preset: Optional[Literal["sepia", "cyanotype", "selenium", "platinum", "gold-tone", "noir", "infrared", "thermal", "night-vision", "neon-pop", "lagoon", "citrus", "ember", "sunset", "aurora", "cobalt"]] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    threads: Optional[int] = ...,
    out: _Out,
    layout: Layout = ...,
) -> _Out: ...
def recolour_file(
    src: Union[Path, IO[bytes]],
    dst: Union[Path, IO[bytes]],
    bright: Optional[Colour] = ...,
    dark: Optional[Colour] = ...,
    *,
    mid: Optional[Colour] = ...,
    mid_point: Optional[int] = ...,
    stops: Optional[Union[str, Sequence[Stop]]] = ...,
    preset: Optional[Literal["sepia", "cyanotype", "selenium", "platinum", "gold-tone", "noir", "infrared", "thermal", "night-vision", "neon-pop", "lagoon", "citrus", "ember", "sunset", "aurora", "cobalt"]] = ...,
    gradient: Optional[str] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    threads: Optional[int] = ...,
    quality: Optional[Union[int, Literal["auto"]]] = ...,
    subsampling: Optional[Literal["auto", "444", "422", "420"]] = ...,
    png_compression: Optional[int] = ...,
    png_palette: bool = ...,
    depth: Optional[Literal[8, 16]] = ...,
    tiff_compression: Optional[Literal["none", "lzw", "deflate", "zstd", "jpeg"]] = ...,
    fit: Optional[Tuple[int, int]] = ...,
    background: Optional[Colour] = ...,
    max_pixels: Optional[int] = ...,
    format: Optional[str] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    lossless: bool = ...,
    progressive: bool = ...,
    auto_orient: bool = ...,
    strip: bool = ...,
    frames: bool = ...,
    tiff_palette: bool = ...,
    replace: bool = ...,
    make_parents: bool = ...,
) -> bool: ...
def recolour_bytes(
    data: Buffer,
    bright: Optional[Colour] = ...,
    dark: Optional[Colour] = ...,
    *,
    mid: Optional[Colour] = ...,
    mid_point: Optional[int] = ...,
    stops: Optional[Union[str, Sequence[Stop]]] = ...,
    preset: Optional[Literal["sepia", "cyanotype", "selenium", "platinum", "gold-tone", "noir", "infrared", "thermal", "night-vision", "neon-pop", "lagoon", "citrus", "ember", "sunset", "aurora", "cobalt"]] = ...,
    gradient: Optional[str] = ...,
    interpolate: Optional[Literal["srgb", "linear", "oklab", "oklch"]] = ...,
    black_point: Optional[int] = ...,
    white_point: Optional[int] = ...,
    strength: Optional[float] = ...,
    blend: Optional[Literal["normal", "multiply", "screen", "overlay", "soft-light", "hard-light", "color", "luminosity"]] = ...,
    colour_space: Optional[Literal["srgb", "image"]] = ...,
    precision: Optional[Literal["single", "double", "extended"]] = ...,
    threads: Optional[int] = ...,
    quality: Optional[Union[int, Literal["auto"]]] = ...,
    subsampling: Optional[Literal["auto", "444", "422", "420"]] = ...,
    png_compression: Optional[int] = ...,
    png_palette: bool = ...,
    depth: Optional[Literal[8, 16]] = ...,
    tiff_compression: Optional[Literal["none", "lzw", "deflate", "zstd", "jpeg"]] = ...,
    fit: Optional[Tuple[int, int]] = ...,
    background: Optional[Colour] = ...,
    max_pixels: Optional[int] = ...,
    format: Optional[str] = ...,
    dither: bool = ...,
    equalize: bool = ...,
    lossless: bool = ...,
    progressive: bool = ...,
    auto_orient: bool = ...,
    strip: bool = ...,
    frames: bool = ...,
    tiff_palette: bool = ...,
) -> bytes: ...
# End of what python/make_stubs.py writes.

recolor_bytes = recolour_bytes
recolor_file = recolour_file
