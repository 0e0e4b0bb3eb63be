"""The moc cache against a stand-in moc that records its runs: two clones share entries, a changed
dependency is never served from the cache, and failures are neither hidden nor kept."""

import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

CACHE_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "cmake", "moc-cache.py")

# Writes what it read into the output, with the output's folder as moc writes it, lists the source,
# its header and the predefined macros (which name the clone's build folder, as moc's do) as
# dependencies, counts its runs, and fails on a source that says so.
FAKE_MOC = textwrap.dedent(
    """\
    import os, sys
    arguments = sys.argv[1:]
    output = arguments[arguments.index("-o") + 1]
    source = arguments[-1]
    header = os.path.join(os.path.dirname(source), "Header.h")
    predefs = os.path.join(os.path.dirname(output), "predefs.h")
    with open(os.environ["FAKE_MOC_RUNS"], "a") as runs:
        runs.write("run\\n")
    text = open(source).read()
    if "broken" in text:
        sys.stderr.write("moc: Parse error\\n")
        sys.exit(1)
    with open(output, "w") as file:
        file.write(text + open(header).read() + "written beside " + os.path.dirname(output) + "\\n")
        file.write('#include "' + os.path.relpath(source, os.path.dirname(output)) + '"\\n')
    with open(output + ".d", "w") as file:
        file.write(output + ": " + source + " \\\\\\n  " + header + " " + predefs + "\\n")
    sys.stderr.write("Note: a note\\n")
    """
)


class Clone:
    def __init__(self, root, build=None):
        self.source = os.path.join(root, "source")
        self.build = build or os.path.join(self.source, "build")
        os.makedirs(os.path.join(self.source, "src"))
        os.makedirs(self.build)
        self.write("src/Widget.h", "class Widget { Q_OBJECT };\n")
        self.write("src/Header.h", "#define VERSION 1\n")
        with open(os.path.join(self.build, "predefs.h"), "w") as file:
            file.write('#define BUILD_FOLDER "' + self.build + '"\n')

    def write(self, relative, text):
        with open(os.path.join(self.source, relative), "w") as file:
            file.write(text)

    def output(self):
        return os.path.join(self.build, "moc_Widget.cpp")


class MocCacheTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        root = self.folder.name
        self.moc = os.path.join(root, "fake-moc")
        with open(self.moc, "w") as file:
            file.write("#!" + sys.executable + "\n" + FAKE_MOC)
        os.chmod(self.moc, 0o755)
        self.runs = os.path.join(root, "runs")
        self.environment = dict(os.environ, KESTRELUNE_MOC_CACHE_DIR=os.path.join(root, "cache"), FAKE_MOC_RUNS=self.runs)
        self.environment.pop("CCACHE_DISABLE", None)
        self.first = Clone(os.path.join(root, "first"))
        self.second = Clone(os.path.join(root, "second"))

    def tearDown(self):
        self.folder.cleanup()

    def run_cache(self, clone, **extra):
        arguments = [sys.executable, CACHE_SCRIPT, self.moc, clone.source, clone.build, "-I" + clone.source + "/src",
            "--output-dep-file", "-o", clone.output(), os.path.join(clone.source, "src/Widget.h")]
        return subprocess.run(arguments, env=dict(self.environment, **extra), capture_output=True, text=True)

    def moc_runs(self):
        if not os.path.exists(self.runs):
            return 0
        with open(self.runs) as file:
            return len(file.readlines())

    def read(self, path):
        with open(path) as file:
            return file.read()

    def test_a_second_clone_gets_the_first_clones_output_in_its_own_folders(self):
        self.assertEqual(self.run_cache(self.first).returncode, 0)
        served = self.run_cache(self.second)
        self.assertEqual(served.returncode, 0)
        self.assertEqual(self.moc_runs(), 1)
        self.assertEqual(served.stderr, "Note: a note\n")
        self.assertEqual(self.read(self.second.output()),
            "class Widget { Q_OBJECT };\n#define VERSION 1\nwritten beside " + self.second.build + "\n"
            + '#include "../src/Widget.h"\n')
        dependencies = self.read(self.second.output() + ".d")
        self.assertIn(self.second.source + "/src/Header.h", dependencies)
        self.assertNotIn(self.first.source, dependencies)

    def test_a_build_folder_placed_elsewhere_gets_its_own_relative_include(self):
        self.run_cache(self.first)
        elsewhere = Clone(os.path.join(self.folder.name, "third"), os.path.join(self.folder.name, "outside", "build"))
        self.assertEqual(self.run_cache(elsewhere).returncode, 0)
        self.assertEqual(self.moc_runs(), 2)
        self.assertIn('#include "../../third/source/src/Widget.h"', self.read(elsewhere.output()))

    def test_a_changed_input_or_dependency_runs_moc_again(self):
        self.run_cache(self.first)
        for relative, text in (("src/Header.h", "#define VERSION 2\n"), ("src/Widget.h", "class Widget2 { Q_OBJECT };\n")):
            with self.subTest(changed=relative):
                runs = self.moc_runs()
                self.second.write(relative, text)
                self.assertEqual(self.run_cache(self.second).returncode, 0)
                self.assertEqual(self.moc_runs(), runs + 1)
                self.assertIn(text, self.read(self.second.output()))

    def test_a_failed_run_is_reported_and_not_kept(self):
        self.first.write("src/Widget.h", "broken\n")
        for _ in range(2):
            failed = self.run_cache(self.first)
            self.assertEqual(failed.returncode, 1)
            self.assertEqual(failed.stderr, "moc: Parse error\n")
        self.assertEqual(self.moc_runs(), 2)

    def test_a_cache_that_cannot_be_written_still_gives_mocs_output(self):
        blocker = os.path.join(self.folder.name, "not-a-folder")
        with open(blocker, "w") as file:
            file.write("")
        finished = self.run_cache(self.first, KESTRELUNE_MOC_CACHE_DIR=os.path.join(blocker, "cache"))
        self.assertEqual(finished.returncode, 0, finished.stderr)
        self.assertIn("class Widget", self.read(self.first.output()))

    def test_the_compiler_cache_switch_turns_it_off(self):
        self.run_cache(self.first)
        self.assertEqual(self.run_cache(self.second, CCACHE_DISABLE="1").returncode, 0)
        self.assertEqual(self.moc_runs(), 2)


if __name__ == "__main__":
    unittest.main()
