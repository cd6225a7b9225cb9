#!/usr/bin/env python3
# The plain peer of `bravelko-convert --binary`: the recording split on the
# markers, each payload written to a file of its own as it is. It checks
# nothing: no verdict, no name that never replaces one, no journal, no file
# that appears whole or not at all.
#
#   python3 bench/split-binary.py RECORDING FOLDER
import sys

data = open(sys.argv[1], "rb").read()
folder = sys.argv[2]
n = 0
at = data.find(b"CAM_B")
while at >= 0:
    end = data.find(b"CAM_E", at + 7)
    if end < 0:
        break
    with open("%s/%d.jpg" % (folder, n), "wb") as f:
        f.write(data[at + 7 : end])
    n += 1
    at = data.find(b"CAM_B", end + 5)
