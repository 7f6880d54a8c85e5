"""How the tests start the command line and the examples as programs of their own.

The pip-installed run has the console script; the private 3.14 and free-threaded runs test a
bare build of the module, so their child processes find the packages through PYTHONPATH.
"""

import importlib.metadata
import os
import subprocess
import sys
import sysconfig
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def _installed():
    try:
        importlib.metadata.distribution("vovudiza")
        return True
    except importlib.metadata.PackageNotFoundError:
        return False


def python_env():
    """The environment a child interpreter needs to import what this one imports."""
    if _installed():
        return {}
    return {"PYTHONPATH": os.pathsep.join([str(ROOT / "python"), *sys.path])}


def cli_command():
    """The command line as argv, and the environment it needs."""
    script = Path(sysconfig.get_path("scripts")) / "vovudiza"
    if script.exists():
        return [str(script)], {}
    if _installed():
        raise RuntimeError("vovudiza is installed but its command is not")
    return [sys.executable, "-m", "vovudiza_cli"], python_env()


def run_cli(*args, stdin=b"", env=None):
    """(status, stdout text, stderr text) of one command-line run, with no key from the environment."""
    command, command_env = cli_command()
    environment = {k: v for k, v in os.environ.items() if k != "VOVUDIZA_KEY"}
    environment.update(command_env)
    environment.update(env or {})
    done = subprocess.run([*command, *args], input=stdin, capture_output=True, env=environment, timeout=120)
    return done.returncode, done.stdout.decode(), done.stderr.decode()
