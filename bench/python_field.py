#!/usr/bin/env python3
"""randgrid.field() against the program's run of the same words.

The program writes its grid file to /dev/null (its text made and thrown
away); field() makes no text. Each is timed five times, wall clock, and the
median is printed. Run from the build tree:

    PYTHONPATH=build/python bench/python_field.py build/randgrid
"""
import statistics
import subprocess
import sys
import time

import randgrid

program = sys.argv[1]
for side in (2000, 5000):
    words = [str(side), str(side), "0", "0", "1", "-9999", "0", "1", "0.06", "0.03"]
    field_times = []
    program_times = []
    for _ in range(5):
        started = time.perf_counter()
        randgrid.field(side, side, 0, 1, 0.06, 0.03, seed=7)
        field_times.append(time.perf_counter() - started)
        started = time.perf_counter()
        subprocess.run([program, "/dev/null", *words, "init_value=7"], stdout=subprocess.DEVNULL, check=True)
        program_times.append(time.perf_counter() - started)
    f = statistics.median(field_times)
    p = statistics.median(program_times)
    print(f"{side} x {side}: field() {f:.3f} s, the program {p:.3f} s, ratio {f / p:.2f}")
