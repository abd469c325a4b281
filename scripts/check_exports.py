#!/usr/bin/env python3
"""Checks that a shared libkwz exports its public API and nothing else.

  check_exports.py LIBRARY

Lists the defined dynamic symbols (nm -D --defined-only, demangled) and
fails, naming them, on any that is not a C function of kwz.h or a
function or type information of kwz.hpp; fails too when one of those is
missing.
"""
import re
import subprocess
import sys

ALLOWED = re.compile(
    r"^(kwz_\w+"
    r"|kwz::(Encode|Decode|Inspect)\(.*\)"
    r"|kwz::Error::.*"
    r"|(typeinfo|typeinfo name|vtable) for kwz::Error)$")
REQUIRED = ["kwz_encode", "kwz_decode", "kwz_inspect", "kwz_free", "kwz_free_images",
            "kwz::Encode(", "kwz::Decode(", "kwz::Inspect(", "typeinfo for kwz::Error"]


def main(argv):
    out = subprocess.run(["nm", "-D", "--defined-only", "-C", argv[1]], check=True,
                         capture_output=True, text=True).stdout
    names = [line.split(" ", 2)[2] for line in out.splitlines() if line.count(" ") >= 2]
    # The version node the linker adds is not a symbol of the code.
    names = [n for n in names if not re.fullmatch(r"[A-Z_0-9.]+", n)]
    stray = [n for n in names if not ALLOWED.match(n)]
    missing = [r for r in REQUIRED if not any(n.startswith(r) for n in names)]
    for n in stray:
        print("exported but not public: " + n)
    for r in missing:
        print("public but not exported: " + r)
    if stray or missing:
        return 1
    print(f"{len(names)} symbols exported, all of the public API")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
