"""Lists the project functions that no linked output keeps (see tools/test-dead-code).

Arguments: the project's object files, "--", the linked outputs. Exits 1 when
there are such functions, printing each by its demangled name and source place.
"""

import re
import subprocess
import sys
from pathlib import Path

# The project's own functions: namespace vovudiza or a file's anonymous namespace,
# members and local classes included; std:: instantiations are not.
PROJECT = re.compile(r"^_ZZ?N[rVKRO]*(8vovudiza|12_GLOBAL__N_1)")
# Parts of a live function rather than functions of their own: lambdas (their
# function-pointer conversion and its helper, a closure only called while
# compiling) and special members the compiler writes.
NOT_OWN = re.compile(r"\{lambda\(|\{unnamed type#")
# Functions only called while compiling (table builders, checks): constexpr.
COMPILE_TIME = re.compile(r"\b(constexpr|consteval)\b")


def symbols(path, with_lines=False):
    args = ["nm", "--defined-only"] + (["-l"] if with_lines else []) + [str(path)]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split(None, 3)
        if len(parts) >= 3 and parts[1] in "TtWw" and PROJECT.match(parts[2]):
            yield parts[2], (parts[3] if len(parts) > 3 else "")


def demangle(names):
    out = subprocess.run(["c++filt"], input="\n".join(names), capture_output=True, text=True, check=True)
    return out.stdout.splitlines()


def special_member(name):
    # "a::B::B(...)" or "a::B::~B(...)": written by the compiler unless declared.
    head = name.replace("(anonymous namespace)", "anonymous").split("(", 1)[0]
    parts = re.split(r"::", re.sub(r"<[^<>]*>", "", head))
    return len(parts) >= 2 and parts[-1].lstrip("~") == parts[-2]


def declared_compile_time(place):
    # nm -l gives "file:line" of the function's first line; its declaration
    # starts there or a line or two above (template heads, attributes).
    match = re.match(r"(.*):(\d+)$", place)
    if not match:
        return False
    path, line = Path(match[1]), int(match[2])
    try:
        lines = path.read_text(errors="replace").splitlines()
    except OSError:
        return False
    head = " ".join(lines[max(0, line - 3) : line])
    return COMPILE_TIME.search(head) is not None


def main(argv):
    split = argv.index("--")
    objects, outputs = argv[:split], argv[split + 1 :]
    kept = set()
    for path in outputs:
        kept.update(name for name, _ in symbols(path))
    defined = {}
    for path in objects:
        for name, place in symbols(path, with_lines=True):
            defined.setdefault(name, set()).add(place.rsplit(":", 0)[0])
    unkept = sorted(set(defined) - kept)
    dead = []
    for name, text in zip(unkept, demangle(unkept)):
        if NOT_OWN.search(text) or special_member(text):
            continue
        places = sorted(p for p in defined[name] if p)
        if any(declared_compile_time(p) for p in places):
            continue
        dead.append((text, places))
    if not dead:
        print(
            f"no dead functions ({len(objects)} objects, {len(outputs)} linked outputs: "
            + " ".join(Path(p).name for p in outputs)
            + ")"
        )
        return 0
    root = Path(__file__).resolve().parents[2]
    print(
        "functions with no caller in the module or any fuzz target (delete them; a function"
        " only called while compiling is constexpr or consteval):"
    )
    for text, places in sorted(dead):
        shown = sorted(
            {
                str(Path(p.rsplit(":", 1)[0]).resolve().relative_to(root)) + ":" + p.rsplit(":", 1)[1]
                if p.startswith(str(root))
                else p
                for p in places
            }
        )
        print(f"  {text}  [{' '.join(shown[:3])}]")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
