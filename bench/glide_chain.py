#!/usr/bin/env python3
"""Writes a patch of N glides wired in a chain ('Glide Out' of each into the next one's 'Input'), the first
fed a sine, the last written to a WAV file: what `plughost render` takes to build, start and run a long
chain (bench/README.md).

    bench/glide_chain.py N [DURATION_S] > chain.json
    plughost render chain.json -o out/
"""
import json
import sys


def chain_patch(count, duration):
    modules = {}
    wires = []
    for k in range(count):
        name = "g%d" % k
        modules[name] = {"plugin": "RZ_Glide.sem"}
        if k > 0:
            wires.append(["g%d.Glide Out" % (k - 1), name + ".Input"])
    modules["g0"]["set"] = {"Input": {"sine": {"frequency": 2, "amplitude": 5}}}
    return {
        "sample_rate": 48000,
        "block_size": 64,
        "duration": duration,
        "modules": modules,
        "wires": wires,
        "outputs": [{"file": "chain.wav", "pins": ["g%d.Glide Out" % (count - 1)]}],
    }


def main(argv):
    if len(argv) not in (2, 3):
        sys.exit(__doc__)
    count = int(argv[1])
    if count < 1:
        sys.exit("glide_chain.py: the chain needs at least one glide")
    duration = float(argv[2]) if len(argv) == 3 else 0.1
    json.dump(chain_patch(count, duration), sys.stdout, indent=None)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main(sys.argv)
