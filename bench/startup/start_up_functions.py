#!/usr/bin/python3
"""Lists the functions of Tarvik that its start-up runs, for the link to place together.

Runs the built program twice under callgrind on the offscreen platform, closing its window
as soon as it is shown: once with no settings (the first start, which writes them) and once
with the settings the first run wrote (every later start). The union of the functions of
the program's own binary that either run executed, by their linkage names, is written to
configurator/app/start-up-functions.txt; configurator/app/CMakeLists.txt makes a linker
script of it that puts those functions first in the code, so that a start maps one or two
pages of code around them instead of every page of the binary.

Run it after a change to what the start does; a list that lags behind costs only memory:
a function missing from it is linked after the list, one that no longer exists matches
nothing.

Usage: bench/startup/start_up_functions.py [BUILD-DIR]     (default: build)
Needs valgrind (scripts/deps installs it).
"""
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LIST = os.path.join(ROOT, "configurator", "app", "start-up-functions.txt")

HEADER = """\
# Functions of Tarvik that its start-up runs, by linkage name, one per line: the link puts
# them first in the program's code (configurator/app/CMakeLists.txt). Written by
# bench/startup/start_up_functions.py; rerun it after changing what the start does.
"""

NAME_LINE = re.compile(r"^(c?(?:ob|fn))=\((\d+)\)(?: (.*))?$")


def executed_functions(profile, binary):
    """Names of the functions of `binary` that have cost in a callgrind profile.

    Callgrind names each object and function once, as "ob=(id) name" / "fn=(id) name",
    and by id alone afterwards; a function's cost follows its "fn=" line within the
    object of the last "ob=" line.
    """
    objects, functions, found = {}, {}, set()
    in_binary = False
    with open(profile, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = NAME_LINE.match(line.rstrip("\n"))
            if not m:
                continue
            kind, ident, name = m.groups()
            table = objects if kind.endswith("ob") else functions
            if name is not None:
                table[ident] = name
            if kind == "ob":
                current_object = objects.get(ident)
                in_binary = current_object is not None and os.path.realpath(current_object) == binary
            elif kind == "fn" and in_binary:
                found.add(functions[ident])
    # Callgrind marks a recursive call's cycle with "'N"; addresses without a symbol (the
    # PLT, the entry code) and its own root "(below main)" name no function of ours.
    found = {re.sub(r"'\d+$", "", n) for n in found}
    return {n for n in found if not n.startswith("0x") and not n.startswith("(")}


def profile_start(program, config_home, out):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", TARVIK_QUIT_WHEN_SHOWN="1",
               XDG_CONFIG_HOME=config_home, HOME=config_home)
    subprocess.run(["valgrind", "--tool=callgrind", "--demangle=no", "--callgrind-out-file=" + out,
                    program], env=env, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=600)


def main():
    if len(sys.argv) > 1 and sys.argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build")
    program = os.path.realpath(os.path.join(build, "bin", "tarvik"))
    if not os.access(program, os.X_OK):
        print(f"start_up_functions: no program at {program}: build first", file=sys.stderr)
        return 1
    names = set()
    with tempfile.TemporaryDirectory(prefix="tarvik-start-up-") as tmp:
        config_home = os.path.join(tmp, "config")
        os.mkdir(config_home)
        for run in ("first", "later"):
            out = os.path.join(tmp, run + ".callgrind")
            profile_start(program, config_home, out)
            names |= executed_functions(out, program)
    if not names:
        print("start_up_functions: the profile named no function of the program", file=sys.stderr)
        return 1
    with open(LIST, "w", encoding="utf-8") as f:
        f.write(HEADER)
        for name in sorted(names):
            f.write(name + "\n")
    print(f"{len(names)} functions written to {os.path.relpath(LIST, ROOT)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
