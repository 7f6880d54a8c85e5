"""The user documentation is checked against the code so that it cannot drift."""

import contextlib
import importlib.util
import io
import re
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def _generator():
    spec = importlib.util.spec_from_file_location("gen_format_docs", ROOT / "tools" / "gen_format_docs.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def test_format_examples_are_what_the_code_renders():
    generator = _generator()
    assert (ROOT / "docs" / "formats.md").read_text(encoding="utf-8") == generator.generate(), (
        "docs/formats.md is out of date: run tools/gen_format_docs.py"
    )


def test_every_format_has_an_example():
    generator = _generator()
    assert generator.missing_formats() == []
    # Every format the module takes, as the type stubs list them, has its section; a
    # second name of one (hexview) shares the section of its first.
    stubs = (ROOT / "python" / "vovudiza-stubs" / "__init__.pyi").read_text(encoding="utf-8")
    listed = re.search(r"^_?Format = Literal\[(.*?)\]$", stubs, flags=re.MULTILINE)
    assert listed, "the stubs no longer list the format names"
    documented = {fmt for fmt, _ in generator.FORMATS} | {"hexview"}
    assert set(re.findall(r'"([a-z-]+)"', listed[1])) - documented == set()


def test_document_reference_names_every_member_the_type_stubs_know():
    stubs = (ROOT / "python" / "vovudiza-stubs" / "__init__.pyi").read_text(encoding="utf-8")
    bodies = re.findall(r"^class \w+\(TypedDict.*?\n((?:    .*\n|\n)+)", stubs, flags=re.MULTILINE)
    members = {m for body in bodies for m in re.findall(r"^    ([a-z_]+): ", body, flags=re.MULTILINE)}
    reference = (ROOT / "docs" / "document.md").read_text(encoding="utf-8")
    assert members
    assert sorted(m for m in members if f"`{m}`" not in reference) == []


def _python_blocks(markdown):
    return re.findall(r"^```python\n(.*?)^```", markdown, flags=re.MULTILINE | re.DOTALL)


def test_readme_python_examples_run_and_print_what_they_say(tmp_path, monkeypatch):
    blocks = _python_blocks((ROOT / "README.md").read_text(encoding="utf-8"))
    assert blocks
    monkeypatch.chdir(tmp_path)
    namespace = {"__name__": "readme"}
    # The blocks build on each other, as a reader would type them in one session.
    for number, block in enumerate(blocks, start=1):
        printed = io.StringIO()
        with contextlib.redirect_stdout(printed):
            exec(compile(block, f"README.md python block {number}", "exec"), namespace)
        # `print(...)  # text` promises that text; the promises come out in order.
        promised = re.findall(r"^\s*print\(.*\)\s+# (.*)$", block, flags=re.MULTILINE)
        lines = iter(printed.getvalue().splitlines())
        for text in promised:
            assert any(line == text.strip() for line in lines), (number, text, printed.getvalue())
