#!/usr/bin/env python3
# Writes the fuzz_process regression input regression-huge-input-while-the-tone-sounds: a full-scale 220 Hz sine at
# 48 kHz (mono in, stereo out) for 1.7 s, until the tone sounds, then blocks of 1e30 and the largest float.
# usage: tests/fuzz/make_process_input.py OUT
# FuzzedDataProvider reads integers are read from the end of the data, raw bytes from the front.
import sys
back = []   # bytes in the order the reader takes them from the end
front = []
def integral(value, nbytes):
    # The first byte taken is the most significant.
    for i in range(nbytes - 1, -1, -1):
        back.append((value >> (8 * i)) & 0xff)
def boolean(v): integral(1 if v else 0, 1)
def probability64(p): integral(min(int(p * (2**64 - 1)), 2**64 - 1), 8)

boolean(True); integral(2, 1)          # 48 kHz
integral(1, 1)                         # layout 1/2
integral(255, 2)                       # blocks of 256
def generator(kind, period):
    integral(5, 1); integral(0, 1)     # configure generator 0
    integral(kind, 1); boolean(True)   # amplitude 1
    probability64((period - 2.0) / 3998.0)
    integral(0, 1)                     # specialEvery 1
    front.extend([0] * 64)
    integral(1, 2)                     # noise state
def blocks(n, repeats):
    integral(6, 1); integral(n, 2); integral(repeats - 1, 1); integral(1, 1)
generator(2, 48000.0 / 220.0)          # a steady 220 Hz sine at full scale
for _ in range(5):
    blocks(256, 64)                    # 1.7 s: the note swells in
generator(6, 48000.0 / 220.0)          # then a broken upstream plug-in's huge values
blocks(256, 4)
data = bytes(front) + bytes(reversed(back))
open(sys.argv[1], 'wb').write(data)
print(len(data))
