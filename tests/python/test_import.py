# Importing the extension while memory runs out: one allocation after
# another fails in turn, and an import that fails must leave no object of
# its own behind. Each attempt imports the extension under a package name of
# its own, so that its initialisation runs each time.
import os
import subprocess
import sys
import textwrap

import pytest

pytest.importorskip("_testcapi")

SCRIPT = textwrap.dedent(r"""
    import _imp
    import gc
    import importlib.machinery
    import importlib.util
    from pathlib import Path

    import _testcapi

    folder = Path(importlib.util.find_spec("mpar").submodule_search_locations[0])
    path = next(str(p) for p in folder.iterdir() if p.name.startswith("_mpar.")
                and any(p.name.endswith(s) for s in importlib.machinery.EXTENSION_SUFFIXES))

    failed = succeeded_since = 0
    attempt = 0
    while succeeded_since < 200:
        attempt += 1
        name = f"attempt{attempt}._mpar"
        found = importlib.util.spec_from_loader(
            name, importlib.machinery.ExtensionFileLoader(name, path), origin=path)
        _testcapi.set_nomemory(attempt, attempt + 1)
        try:
            _imp.create_dynamic(found)
            succeeded_since += 1
        except Exception:
            failed += 1
            succeeded_since = 0
        finally:
            _testcapi.remove_mem_hooks()

    # A type of the extension that no module holds is one a failed import
    # left behind.
    gc.collect()
    types = [o for o in gc.get_objects()
             if isinstance(o, type) and o.__module__ in ("mpar", "mpar._mpar")]
    loose = [t for t in types
             if not any(isinstance(r, dict) and "__spec__" in r for r in gc.get_referrers(t))]
    print(failed, len(loose))
""")


def test_a_failed_import_leaves_no_type_behind():
    # A fixed hash seed keeps the count of allocations the same from run to run.
    env = dict(os.environ, PYTHONHASHSEED="0")
    run = subprocess.run([sys.executable, "-c", SCRIPT], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
    failed, loose = map(int, run.stdout.split())
    assert failed >= 10, "no allocation of the import failed: the test shows nothing"
    assert loose == 0
