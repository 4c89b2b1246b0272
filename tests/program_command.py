"""The command that starts the program under test in the Python tests.

EDGE_RATIO_RUNNER, when set, is put in front of the binary: an emulator for a
cross build or another CPU, e.g. EDGE_RATIO_RUNNER="qemu-x86_64 -cpu Conroe".
CTest sets it from the build's CMAKE_CROSSCOMPILING_EMULATOR.
"""

import os
import shlex


def program_command(binary):
    return shlex.split(os.environ.get("EDGE_RATIO_RUNNER", "")) + [binary]
