#!/usr/bin/env python3
"""Runs Qt's moc for AUTOMOC through a cache of its outputs.

moc reads every header a class's header includes, Qt's and the standard library's among them (some 500 files, a
second and a half a header), and a build in a new folder runs it for every header again. This keeps each result
with the list of files moc read, and gives it back while the arguments, the header and every file read are the same:
files of the project and the build by their content, the system's (under /usr, which only packages change) by size
and modification time. Paths of the checkout and of the build folder are kept relative, so another clone laid out
the same way hits too. Anything unusual (options this does not know, moc failing) runs moc and keeps nothing.

    moc_cache.py <moc> <source folder> <build folder> <skipped folders> <moc arguments...>

<skipped folders> (separated by ':') are include folders moc is not given although AUTOMOC passes them: the
compiler's own, where the standard and C libraries live. moc reads them behind every Qt header (some 700 files a
header) for declarations and macros it has no use for; its output is the same byte for byte without them.
"""

import hashlib
import os
import sys

# subprocess and tempfile are not imported: a result found must cost little more than the interpreter's start.

SOURCE = "@TESSARY-MOC-SOURCE@"
BUILD = "@TESSARY-MOC-BUILD@"
KEPT_RESULTS = 4000  # past this many results, the half used longest ago goes


def cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "tessary", "moc")


def digest(*parts):
    h = hashlib.sha256()
    for part in parts:
        h.update(part if isinstance(part, bytes) else part.encode())
        h.update(b"\0")
    return h.hexdigest()


class Paths:
    """Turns the checkout's and the build folder's paths into placeholders and back."""

    def __init__(self, source, build):
        # The longer first, so a build folder inside the checkout is not taken for a path in the checkout.
        self.pairs = sorted([(source, SOURCE), (build, BUILD)], key=lambda pair: -len(pair[0]))

    def relative(self, text):
        for path, mark in self.pairs:
            text = text.replace(path, mark)
        return text

    def absolute(self, text):
        for path, mark in self.pairs:
            text = text.replace(mark, path)
        return text


def fingerprint(path):
    try:
        if path.startswith("/usr/"):
            info = os.stat(path)
            return "s%d:%d" % (info.st_size, info.st_mtime_ns)
        with open(path, "rb") as file:
            return "h" + hashlib.sha256(file.read()).hexdigest()
    except OSError:
        return "missing"


def read_depfile(path):
    with open(path, encoding="utf-8") as file:
        text = file.read().replace("\\\n", " ")
    _, _, listed = text.partition(": ")
    # moc escapes a space in a path with a backslash.
    return [item.replace("\0", " ") for item in listed.replace("\\ ", "\0").split()]


def write_atomically(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    temporary = "%s.part-%d" % (path, os.getpid())
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o666), "wb") as file:
        file.write(data)
    os.replace(temporary, path)


def main(argv):
    moc, source, build = argv[1], os.path.realpath(argv[2]), os.path.realpath(argv[3])
    skipped = {"-I" + folder for folder in argv[4].split(":") if folder}
    args = [arg for arg in argv[5:] if arg not in skipped]
    paths = Paths(source, build)

    # The call AUTOMOC makes: [-D.. -I..] --include <predefs> --output-dep-file -o <output> <header>.
    output = None
    includes = []
    wants_depfile = False
    header = None
    i = 0
    while i < len(args):
        arg = args[i]
        if arg == "-o" and i + 1 < len(args):
            output = args[i + 1]
            i += 2
            continue
        if arg == "--include" and i + 1 < len(args):
            includes.append(args[i + 1])
            i += 2
            continue
        if arg == "--output-dep-file":
            wants_depfile = True
        elif arg.startswith("-D") or arg.startswith("-I"):
            pass
        elif not arg.startswith("-") and header is None:
            header = arg
        else:
            header = None  # an option this does not know: moc alone decides
            break
        i += 1
    if output is None or header is None or i < len(args):
        os.execv(moc, [moc] + args)

    folder = cache_folder()
    # The layout of build folder against checkout is in the key: moc writes the header's path relative to its output.
    key = digest(os.path.relpath(source, build), paths.relative("\n".join(args)),
                 *(fingerprint(path) for path in [moc, header] + includes))
    entries = os.path.join(folder, "entries", key[:2], key)
    depfile = output + ".d"

    try:
        candidates = sorted(os.listdir(entries))
    except OSError:
        candidates = []
    for candidate in candidates:
        try:
            with open(os.path.join(entries, candidate), encoding="utf-8") as file:
                lines = file.read().split("\n")
        except OSError:
            continue
        result, read = lines[0], lines[1:]
        if not all(fingerprint(paths.absolute(line[line.index(" ") + 1:])) == line[:line.index(" ")]
                   for line in read if line):
            continue
        stored = os.path.join(folder, "results", result[:2], result)
        try:
            with open(stored, "rb") as file:
                notes, dependencies, code = file.read().split(b"\0", 2)
        except (OSError, ValueError):
            continue
        try:
            os.utime(stored)  # used: the last to go
        except OSError:
            pass
        write_atomically(output, paths.absolute(code.decode("utf-8")).encode("utf-8"))
        if wants_depfile:
            write_atomically(depfile, paths.absolute(dependencies.decode("utf-8")).encode("utf-8"))
        sys.stderr.buffer.write(paths.absolute(notes.decode("utf-8", "replace")).encode("utf-8"))
        return 0

    # A miss: moc runs, with the list of what it reads asked for even when the caller did not ask.
    import subprocess

    ran = subprocess.run([moc] + args + ([] if wants_depfile else ["--output-dep-file"]), stderr=subprocess.PIPE)
    sys.stderr.buffer.write(ran.stderr)
    if ran.returncode != 0:
        return ran.returncode
    try:
        read = read_depfile(depfile)
        with open(output, "rb") as file:
            code = paths.relative(file.read().decode("utf-8")).encode("utf-8")
        with open(depfile, "rb") as file:
            dependencies = paths.relative(file.read().decode("utf-8")).encode("utf-8")
        if not wants_depfile:
            os.remove(depfile)
    except (OSError, UnicodeDecodeError):
        return 0  # moc's result stands; it is only not kept
    notes = paths.relative(ran.stderr.decode("utf-8", "replace")).encode("utf-8")
    # One file a result: moc's notes, its list of what it read and its code, apart by NUL (which none holds).
    kept = b"\0".join([notes, dependencies, code])
    result = digest(kept)
    write_atomically(os.path.join(folder, "results", result[:2], result), kept)
    listing = "\n".join([result] + ["%s %s" % (fingerprint(path), paths.relative(path)) for path in read])
    write_atomically(os.path.join(entries, digest(listing)), listing.encode("utf-8"))
    prune(folder)
    return 0


def prune(folder):
    results = os.path.join(folder, "results")
    found = [os.path.join(results, shard, name) for shard in os.listdir(results)
             for name in os.listdir(os.path.join(results, shard)) if ".part-" not in name]
    if len(found) <= KEPT_RESULTS:
        return
    found.sort(key=lambda path: os.stat(path).st_mtime)
    for path in found[:len(found) // 2]:
        try:
            os.remove(path)
        except OSError:
            pass
    # The lists that led to results now gone go too.
    entries = os.path.join(folder, "entries")
    for shard in os.listdir(entries):
        for key in os.listdir(os.path.join(entries, shard)):
            for name in os.listdir(os.path.join(entries, shard, key)):
                listing = os.path.join(entries, shard, key, name)
                try:
                    with open(listing, encoding="utf-8") as file:
                        result = file.readline().strip()
                    if not os.path.exists(os.path.join(results, result[:2], result)):
                        os.remove(listing)
                except OSError:
                    pass


if __name__ == "__main__":
    sys.exit(main(sys.argv))
