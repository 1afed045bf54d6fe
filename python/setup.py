"""The package's version is the project's, read from the file VERSION at the
top of the source tree (the one place it is written); the rest of the
package's description is in pyproject.toml."""
import pathlib

from setuptools import setup

HERE = pathlib.Path(__file__).resolve().parent
setup(version=(HERE.parent / "VERSION").read_text().strip())
