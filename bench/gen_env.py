#!/usr/bin/env python3
"""Writes a large interface description file with the demo's mix of functions.

    bench/gen_env.py MODULES FUNCTIONS OUT.json [--demo examples/demo/env.json]

Module k takes the demo's functions in turn (their arguments, types, return
types, docs and protocol bounds), so every macro meets the demo's share of
`_linear_memory` functions, object arguments, bounded functions and docs.
Names get the position as a suffix, to stay unique; export names are the
positional ones the list macro checks. The same arguments give the same bytes.
"""

import json
import os
import sys

ALPHABET = "_0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
LIMIT = len(ALPHABET) + len(ALPHABET) ** 2


def export_name(position):
    n = len(ALPHABET)
    if position < n:
        return ALPHABET[position]
    j = position - n
    return ALPHABET[j // n] + ALPHABET[j % n]


def module_export(k):
    # Distinct module exports: one or two characters, never the same twice.
    return export_name(k + 1)


def main(argv):
    args = [a for a in argv if not a.startswith("--")]
    demo = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "demo", "env.json")
    for a in argv:
        if a.startswith("--demo="):
            demo = a[len("--demo="):]
    if len(args) != 3:
        sys.stderr.write(__doc__)
        return 2
    modules, functions, out = int(args[0]), int(args[1]), args[2]
    if functions > LIMIT:
        sys.stderr.write("at most %d functions per module\n" % LIMIT)
        return 2
    with open(demo, encoding="utf-8") as f:
        model_modules = json.load(f)["modules"]
    pool = [fn for m in model_modules for fn in m["functions"]]
    names = [m["name"] for m in model_modules]

    lines = ['{\n  "modules": [\n']
    taken = 0
    for k in range(modules):
        name = "%s%d" % (names[k % len(names)], k)
        lines.append('    {\n      "name": %s,\n      "export": %s,\n      "functions": [\n'
                     % (json.dumps(name), json.dumps(module_export(k))))
        entries = []
        for i in range(functions):
            model = pool[(taken + i) % len(pool)]
            fn = {"export": export_name(i), "name": "%s_%d_%d" % (model["name"], k, i),
                  "args": model["args"], "return": model["return"]}
            for key in ("docs", "min_supported_protocol", "max_supported_protocol"):
                if key in model:
                    fn[key] = model[key]
            entries.append("        " + json.dumps(fn, ensure_ascii=False))
        taken += functions
        lines.append(",\n".join(entries))
        lines.append("\n      ]\n    }%s\n" % ("," if k + 1 < modules else ""))
    lines.append("  ]\n}\n")
    with open(out, "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
