#!/usr/bin/env python3
"""Checks cmake/moc_cache.py against moc itself: the same output and dependency list on a miss and on a hit, in a
second build folder of another clone too, and moc's new output once a header the class's header includes changes
(a result found by the header's own content alone would keep the old one).

    moc_cache_test.py <moc>
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MARK = "// found in the cache\n"


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as file:
        file.write(text)


def read(path):
    with open(path, encoding="utf-8") as file:
        return file.read()


def clone(root, name):
    source = os.path.join(root, name)
    # No Qt include path: moc parses the class without reading Qt's headers, so the test costs milliseconds.
    write(os.path.join(source, "ui", "signals.hpp"), "#define PANEL_SIGNALS void opened();\n")
    write(os.path.join(source, "ui", "panel.hpp"),
          '#include "ui/signals.hpp"\nclass Panel : public QObject {\n    Q_OBJECT\nsignals:\n    PANEL_SIGNALS\n};\n')
    write(os.path.join(source, "build", "predefs.h"), "#define __GNUC__ 12\n")
    return source


def moc_arguments(source, output):
    return ["-I" + source, "--include", os.path.join(source, "build", "predefs.h"), "--output-dep-file", "-o",
            output, os.path.join(source, "ui", "panel.hpp")]


def run(moc, source, output, cached):
    args = moc_arguments(source, output)
    if cached:
        command = [sys.executable, os.path.join(HERE, "moc_cache.py"), moc, source, os.path.join(source, "build"), ""]
    else:
        command = [moc]
    subprocess.run(command + args, check=True)
    return read(output), read(output + ".d")


def main():
    moc = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="tessary-moc-cache-") as root:
        os.environ["XDG_CACHE_HOME"] = os.path.join(root, "cache")
        first = clone(root, "first")
        second = clone(root, "second")

        def check(name, source, want_hit):
            output = os.path.join(source, "build", "moc_panel.cpp")
            want = run(moc, source, output, cached=False)
            # Every kept result (its code last) gets a mark: a result found brings it along, moc run afresh does not.
            for folder, _, files in os.walk(os.path.join(root, "cache", "tessary", "moc", "results")):
                for file in files:
                    path = os.path.join(folder, file)
                    if not read(path).endswith(MARK):
                        with open(path, "a", encoding="utf-8") as kept:
                            kept.write(MARK)
            os.remove(output)
            got = run(moc, source, output, cached=True)
            if want_hit:
                want = (want[0] + MARK, want[1])
            if got != want:
                failures.append("%s: not moc's output %s" % (name, "from the cache" if want_hit else "afresh"))

        check("first run", first, want_hit=False)
        check("same sources again", first, want_hit=True)
        check("another clone, same layout", second, want_hit=True)
        write(os.path.join(first, "ui", "signals.hpp"), "#define PANEL_SIGNALS void opened(); void closed();\n")
        check("an included header changed", first, want_hit=False)
        if "closed" not in read(os.path.join(first, "build", "moc_panel.cpp")):
            failures.append("an included header changed: the new signal is missing")
        shutil.rmtree(os.path.join(root, "cache"))
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
