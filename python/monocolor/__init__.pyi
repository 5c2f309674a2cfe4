import os
from typing import IO, Literal, Optional, Sequence, Tuple, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt
from PIL import Image

Colour = Union[str, Tuple[int, int, int], Sequence[int]]
Stop = Tuple[int, Colour]
Precision = Literal["single", "double", "extended"]
Layout = Literal["RGB", "RGBA", "BGR", "BGRA"]
ColourSpace = Literal["srgb", "image"]
Interpolate = Literal["srgb", "linear", "oklab", "oklch"]
Format = Literal["bmp", "png", "jpeg", "jpg", "tiff", "tif", "webp", "gif", "jxl", "heif", "heic",
                 "avif"]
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
    def __init__(self, message: str, filename: str, errno: Optional[int] = ...) -> None: ...

def parse_colour(colour: Colour) -> Tuple[int, int, int]: ...
@overload
def two_tone(image: Image.Image, bright: Colour, dark: Colour, *, precision: Precision = ...,
             threads: Optional[int] = ..., out: None = ..., layout: Layout = ...,
             colour_space: ColourSpace = ...) -> Image.Image: ...
@overload
def two_tone(image: npt.ArrayLike, bright: Colour, dark: Colour, *, precision: Precision = ...,
             threads: Optional[int] = ..., out: None = ..., layout: Layout = ...,
             colour_space: ColourSpace = ...) -> Pixels: ...
@overload
def two_tone(image: npt.ArrayLike, bright: Colour, dark: Colour, *, precision: Precision = ...,
             threads: Optional[int] = ..., out: _Out, layout: Layout = ...,
             colour_space: ColourSpace = ...) -> _Out: ...
@overload
def tone_map(image: Image.Image, stops: Sequence[Stop], *, strength: float = ...,
             interpolate: Interpolate = ..., precision: Precision = ..., threads: Optional[int] = ..., out: None = ...,
             layout: Layout = ..., colour_space: ColourSpace = ...) -> Image.Image: ...
@overload
def tone_map(image: npt.ArrayLike, stops: Sequence[Stop], *, strength: float = ...,
             interpolate: Interpolate = ..., precision: Precision = ..., threads: Optional[int] = ..., out: None = ...,
             layout: Layout = ..., colour_space: ColourSpace = ...) -> Pixels: ...
@overload
def tone_map(image: npt.ArrayLike, stops: Sequence[Stop], *, strength: float = ...,
             interpolate: Interpolate = ..., precision: Precision = ..., threads: Optional[int] = ..., out: _Out,
             layout: Layout = ..., colour_space: ColourSpace = ...) -> _Out: ...
def recolour_bytes(data: Buffer, bright: Optional[Colour] = ..., dark: Optional[Colour] = ...,
                   *, mid: Optional[Colour] = ...,
                   mid_point: Optional[int] = ..., stops: Optional[Sequence[Stop]] = ...,
                   interpolate: Optional[Interpolate] = ..., black_point: Optional[int] = ...,
                   white_point: Optional[int] = ..., strength: Optional[float] = ...,
                   colour_space: ColourSpace = ..., precision: Precision = ...,
                   threads: Optional[int] = ..., quality: Union[int, Literal["auto"]] = ...,
                   subsampling: Literal["auto", "444", "422", "420"] = ...,
                   png_compression: int = ..., png_palette: bool = ...,
                   depth: Optional[Literal[8, 16]] = ...,
                   tiff_compression: Literal["none", "lzw", "deflate", "zstd", "jpeg"] = ...,
                   fit: Optional[Tuple[int, int]] = ..., background: Colour = ...,
                   max_pixels: int = ..., format: Optional[Format] = ..., lossless: bool = ...,
                   progressive: bool = ..., auto_orient: bool = ..., strip: bool = ...,
                   frames: bool = ..., tiff_palette: bool = ...) -> bytes: ...
def recolour_file(src: Union[Path, IO[bytes]], dst: Union[Path, IO[bytes]],
                  bright: Optional[Colour] = ..., dark: Optional[Colour] = ...,
                  *, mid: Optional[Colour] = ...,
                  mid_point: Optional[int] = ..., stops: Optional[Sequence[Stop]] = ...,
                  interpolate: Optional[Interpolate] = ..., black_point: Optional[int] = ...,
                  white_point: Optional[int] = ..., strength: Optional[float] = ...,
                  colour_space: ColourSpace = ..., precision: Precision = ...,
                  threads: Optional[int] = ..., quality: Union[int, Literal["auto"]] = ...,
                  subsampling: Literal["auto", "444", "422", "420"] = ...,
                  png_compression: int = ..., png_palette: bool = ...,
                  depth: Optional[Literal[8, 16]] = ...,
                  tiff_compression: Literal["none", "lzw", "deflate", "zstd", "jpeg"] = ...,
                  fit: Optional[Tuple[int, int]] = ..., background: Colour = ...,
                  max_pixels: int = ..., format: Optional[Format] = ..., lossless: bool = ...,
                  progressive: bool = ..., auto_orient: bool = ..., strip: bool = ...,
                  frames: bool = ..., tiff_palette: bool = ..., replace: bool = ...,
                  make_parents: bool = ...) -> bool: ...

recolor_bytes = recolour_bytes
recolor_file = recolour_file
