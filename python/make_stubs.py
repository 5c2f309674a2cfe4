"""Writes the stubs of the functions whose keywords are the command's options
(two_tone, tone_map, recolour_file, recolour_bytes) into monocolor/__init__.pyi, from their
signatures and the command's table of options as the installed package has
them. After a row is added to the table, with the package installed
(bash python/run_tests.sh does it):

    build/python-venv/bin/python python/make_stubs.py

python/tests/test_stubs.py fails while the stubs are not what this writes.
"""

import inspect
import sys
from pathlib import Path

BEGIN = "# From the command's table of options, by python/make_stubs.py: not to be edited.\n"
END = "# End of what python/make_stubs.py writes.\n"

# What the parameters that are no option of the command take.
OWN = {
    "src": "Union[Path, IO[bytes]]",
    "dst": "Union[Path, IO[bytes]]",
    "data": "Buffer",
    "threads": "Optional[int]",
    "layout": "Layout",
    "replace": "bool",
    "make_parents": "bool",
}


def _annotation(option, required):
    """What a keyword takes, by its row's type, as typing writes it."""
    kind, values = option["type"], option["values"]
    if kind in ("", "WHEN"):
        return "bool"
    taken = {"COLOUR": "Colour", "N": "int", "PERCENT": "float", "MAP": "Union[str, Sequence[Stop]]",
             "WxH": "Tuple[int, int]"}.get(kind)
    if kind == "N" and isinstance(option["default"], str):  # a word too: quality="auto"
        taken = f'Union[int, Literal["{option["default"]}"]]'
    if taken is None and kind == "BITS":
        taken = "Literal[" + ", ".join(v for v in values if v.isdigit()) + "]"
    if taken is None:
        taken = "Literal[" + ", ".join(f'"{v}"' for v in values) + "]" if values else "str"
    return taken if required else f"Optional[{taken}]"


def _function(function, options, image=None, out=None, returns="bool"):
    """A stub of function, one parameter a line; image and out the
    annotations of those parameters for one overload."""
    rows = {o["keyword"]: o for o in options}
    lines, star = [], False
    for name, parameter in inspect.signature(function).parameters.items():
        if parameter.kind is parameter.KEYWORD_ONLY and not star:
            lines.append("    *,")
            star = True
        required = parameter.default is parameter.empty
        if name == "image":
            annotation = image
        elif name == "out":
            annotation, required = out, out == "_Out"
        elif name in rows:
            annotation = _annotation(rows[name], required)
        else:
            annotation = OWN[name]
        lines.append(f"    {name}: {annotation}{'' if required else ' = ...'},")
    head = "@overload\n" if image else ""
    return f"{head}def {function.__name__}(\n" + "\n".join(lines) + f"\n) -> {returns}: ...\n"


def stubs(monocolor):
    """What make_stubs writes between BEGIN and END."""
    options = monocolor._core.options()
    text = ""
    for function in (monocolor.two_tone, monocolor.tone_map):
        for image, out, returns in (("Image.Image", "None", "Image.Image"),
                                    ("npt.ArrayLike", "None", "Pixels"),
                                    ("npt.ArrayLike", "_Out", "_Out")):
            text += _function(function, options, image, out, returns)
    return (text + _function(monocolor.recolour_file, options)
            + _function(monocolor.recolour_bytes, options, returns="bytes"))


def written(path):
    """What the stub file at path holds between BEGIN and END."""
    text = path.read_text()
    return text[text.index(BEGIN) + len(BEGIN):text.index(END)]


def main():
    # The package installed, not its sources beside this script.
    here = Path(__file__).resolve().parent
    sys.path = [p for p in sys.path if Path(p or ".").resolve() != here]
    import monocolor

    path = here / "monocolor" / "__init__.pyi"
    text = path.read_text()
    path.write_text(text[:text.index(BEGIN) + len(BEGIN)] + stubs(monocolor)
                    + text[text.index(END):])


if __name__ == "__main__":
    main()
