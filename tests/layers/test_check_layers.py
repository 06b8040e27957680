#!/usr/bin/env python3
"""The layer check against small trees: it passes a tree that only includes downward, and
fails one with an upward include or two folders that include each other."""
import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_layers.py")

CASES = [
    # (name, {file: text}, should pass)
    ("downward only", {"store/A.cpp": '#include "settings/B.h"\n#include "platform/C.h"\n',
                       "settings/B.h": '#include "utilities/D.h"\n'}, True),
    ("own layer", {"store/A.cpp": '#include "store/A.h"\n'}, True),
    ("system headers ignored", {"store/A.cpp": "#include <QString>\n#include <sqlite3.h>\n"}, True),
    ("utility includes the application", {"utilities/LogFile.cpp": '#include "application/AppCore.h"\n'}, False),
    ("store includes filtering", {"store/CreateDB.cpp": '#include "filtering/MessageHeaders.h"\n'}, False),
    ("platform includes ui", {"platform/Clock.h": '  #  include "ui/ControlPanel.h"\n'}, False),
    ("folder outside the layers", {"misc/A.cpp": "\n"}, False),
    ("include from an unknown folder", {"store/A.cpp": '#include "core/LogFile.h"\n'}, False),
    # Siblings: subsystems that build on the same layers never include each other.
    ("filtering includes retrieval", {"filtering/Filter.cpp": '#include "retrieval/modUpstream.h"\n'}, False),
    ("servers includes filtering", {"servers/A.cpp": '#include "filtering/MessageHeaders.h"\n'}, False),
    ("retrieval includes the store", {"retrieval/A.cpp": '#include "store/CreateDB.h"\n'}, False),
    ("application includes a sibling's children", {"application/A.cpp": '#include "retrieval/A.h"\n'
                                                                         '#include "platform/B.h"\n'}, True),
]


def run(files):
    with tempfile.TemporaryDirectory() as root:
        for name, text in files.items():
            path = os.path.join(root, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        return subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)


def main():
    failures = 0
    for name, files, should_pass in CASES:
        result = run(files)
        if (result.returncode == 0) != should_pass:
            failures += 1
            print(f"FAIL {name}: exit {result.returncode}\n{result.stdout}")
        else:
            print(f"ok   {name}")
    # The real tree keeps its layers.
    real = subprocess.run([sys.executable, CHECK], capture_output=True, text=True)
    print(real.stdout, end="")
    if real.returncode != 0:
        failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
