#!/usr/bin/env python3
# The plain peer of `bravelko-convert --hex`: the text split on the markers,
# each payload's hex pairs turned into bytes and written to a file of its
# own. It checks nothing: no verdict, no name that never replaces one, no
# journal, no file that appears whole or not at all.
#
#   python3 bench/split-hex.py RECORDING FOLDER
import sys

text = open(sys.argv[1], "rb").read()
folder = sys.argv[2]
n = 0
for part in text.split(b"CAM_B")[1:]:
    end = part.find(b"CAM_E")
    if end < 0:
        continue
    with open("%s/%d.jpg" % (folder, n), "wb") as f:
        f.write(bytes.fromhex(part[2:end].decode("ascii")))
    n += 1
