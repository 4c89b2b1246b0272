#!/usr/bin/env python3
"""The files compiled for AVX2 or AVX-512 must define no weak symbol.

The linker keeps one copy of a weak (inline or template) function; were it
the copy compiled for AVX2, the rest of the program would call it on CPUs
without AVX2 and die, or, for lzcnt, silently count wrong. So everything
those files define must be their own (internal linkage).

usage: kernel_symbols_test.py NM LIBRARY
"""
import subprocess
import sys

# The C++ runtime's reference to its exception personality routine, which
# every file that may unwind carries; it is data, not code.
ALLOWED = {"DW.ref.__gxx_personality_v0"}


def main() -> int:
    nm, library = sys.argv[1], sys.argv[2]
    out = subprocess.run([nm, "-A", "-C", "--defined-only", library], check=True, capture_output=True,
                         text=True).stdout
    members = set()
    bad = []
    for line in out.splitlines():
        # "library:member.o:ADDRESS TYPE NAME"
        where, _, rest = line.rpartition(".o:")
        member = where.rsplit(":", 1)[-1] + ".o"
        if not member.endswith(("avx2.cpp.o", "avx512.cpp.o", "avx2_vbmi2.cpp.o", "avx2_vbmi2_wide.cpp.o")):
            continue
        members.add(member)
        fields = rest.split(maxsplit=2)
        if len(fields) == 3 and fields[1] in "WwVv" and fields[2] not in ALLOWED:
            bad.append(f"{member}: {fields[1]} {fields[2]}")
    if not members:
        print("no x86 kernel files in this build: nothing to check")
        return 0
    for b in bad:
        print("weak symbol in a kernel file:", b)
    print(f"{len(members)} kernel files checked, {len(bad)} weak symbols")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
