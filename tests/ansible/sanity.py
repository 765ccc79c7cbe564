#!/usr/bin/env python3
"""ansible-test sanity for the vorlane.device collection, the tests that run
offline.

ansible-test wants the collection at ansible_collections/NAMESPACE/NAME and
writes its results below it (tests/output), so it runs on a copy in a
temporary directory, outside git (every file is checked). The tests with
Python requirements of their own (validate-modules, ansible-doc, import,
pep8, pylint, yamllint, runtime-metadata) build a virtual environment with
pip from PyPI, which this machine cannot reach: they are left out.
"""

import os
import shutil
import subprocess
import sys
import tempfile

OFFLINE_TESTS = [
    "action-plugin-docs", "changelog", "compile", "empty-init", "future-import-boilerplate", "ignores",
    "line-endings", "metaclass-boilerplate", "no-assert", "no-basestring", "no-dict-iteritems", "no-dict-iterkeys",
    "no-dict-itervalues", "no-get-exception", "no-illegal-filenames", "no-main-display", "no-smart-quotes",
    "no-unicode-literals", "replace-urlopen", "shebang", "symlinks", "use-argspec-type-path", "use-compat-six",
]
BUDGET_S = 300


def main():
    source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ansible", "ansible_collections",
                          "vorlane", "device")
    python = "%d.%d" % sys.version_info[:2] if len(sys.argv) < 2 else sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vorlane-sanity-") as work:
        copy = os.path.join(work, "ansible_collections", "vorlane", "device")
        shutil.copytree(source, copy, ignore=shutil.ignore_patterns("__pycache__", "*.pyc", "tests"))
        command = ["ansible-test", "sanity", "--python", python]
        for test in OFFLINE_TESTS:
            command += ["--test", test]
        env = dict(os.environ, HOME=work)
        run = subprocess.run(command, cwd=copy, env=env, timeout=BUDGET_S)
    return run.returncode


if __name__ == "__main__":
    sys.exit(main())
