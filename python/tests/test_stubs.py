"""The typed stubs say what the package has, parameter for parameter."""

import ast
import importlib.util
import inspect
from pathlib import Path

import pytest

import monocolor

STUBS = Path(monocolor.__file__).with_name("__init__.pyi")


def _stubbed():
    """Each function of the stubs (and each alias of one) and the names of
    its parameters, as the last of its overloads gives them."""
    functions = {}
    for node in ast.parse(STUBS.read_text()).body:
        if isinstance(node, ast.FunctionDef):
            a = node.args
            functions[node.name] = [p.arg for p in a.posonlyargs + a.args + a.kwonlyargs]
        elif isinstance(node, ast.Assign) and isinstance(node.value, ast.Name):
            # An alias: another name of a function stubbed above.
            for target in node.targets:
                functions[target.id] = functions[node.value.id]
    return functions


def test_the_stubs_are_installed_beside_the_package():
    assert STUBS.is_file() and STUBS.with_name("py.typed").is_file()


@pytest.mark.parametrize("name", [n for n in monocolor.__all__ if callable(getattr(monocolor, n))
                                  and not isinstance(getattr(monocolor, n), type)])
def test_each_function_is_stubbed_with_its_parameters(name):
    parameters = list(inspect.signature(getattr(monocolor, name)).parameters)
    assert _stubbed()[name] == parameters


def test_the_stubs_of_the_commands_options_are_what_the_table_gives():
    """Adding a row to the command's table of options asks for its stubs:
    build/python-venv/bin/python python/make_stubs.py writes them."""
    path = Path(__file__).resolve().parents[1] / "make_stubs.py"
    found = importlib.util.spec_from_file_location("make_stubs", path)
    make_stubs = importlib.util.module_from_spec(found)
    found.loader.exec_module(make_stubs)
    assert make_stubs.written(STUBS) == make_stubs.stubs(monocolor), (
        "the stubs are not the table's: run build/python-venv/bin/python python/make_stubs.py")
