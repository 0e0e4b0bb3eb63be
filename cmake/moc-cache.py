"""Runs moc through a cache that every clone of the project shares, as the compiler cache does for
compiles: a fresh clone built after the developer's own build takes moc's output from the cache.

Usage: moc-cache.py <moc> <source root> <build root> <moc arguments...>

An entry is found by moc's arguments (with the clone's own folders taken out) and the text of the
file moc reads, and is used only while every file moc read for it (the dependency file moc writes
lists them) still has the same content. Anything the cache cannot handle runs moc as it is.
"""

import hashlib
import json
import os
import sys

SOURCE_MARK = "@KESTRELUNE_SOURCE_ROOT@"
BUILD_MARK = "@KESTRELUNE_BUILD_ROOT@"
FORMAT = "2"
ENTRIES_PER_KEY = 8
UNUSED_FOR = 30 * 24 * 3600


def cache_root():
    configured = os.environ.get("KESTRELUNE_MOC_CACHE_DIR")
    if configured:
        return configured
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "kestrelune", "moc")


class Roots:
    def __init__(self, source, build):
        # The build folder may sit inside the source folder, so it is taken out first.
        self.given = [(build, BUILD_MARK), (source, SOURCE_MARK)]
        self.pairs = self.given + [(os.path.realpath(build), BUILD_MARK), (os.path.realpath(source), SOURCE_MARK)]

    def owns(self, path):
        return any(path.startswith(root + os.sep) for root, _ in self.pairs)

    def portable(self, text):
        for path, mark in self.pairs:
            text = text.replace(path, mark)
        return text

    def local(self, text):
        for path, mark in self.given:
            text = text.replace(mark, path)
        return text


def digest(*parts):
    hasher = hashlib.sha256()
    for part in parts:
        hasher.update(part if isinstance(part, bytes) else part.encode())
        hasher.update(b"\0")
    return hasher.hexdigest()


def file_digest(path, known, roots):
    """The content's digest; a file of the clone's own (moc's predefined macros name the build
    folder) is read with the clone's folders taken out, as the arguments are."""
    if path not in known:
        try:
            with open(path, "rb") as file:
                content = file.read()
        except OSError:
            known[path] = None
        else:
            if roots.owns(path):
                content = roots.portable(content.decode(errors="surrogateescape")).encode(errors="surrogateescape")
            known[path] = hashlib.sha256(content).hexdigest()
    return known[path]


def dependencies(dep_file_text):
    """The files a make-style dependency file lists after its target."""
    text = dep_file_text.replace("\\\n", " ")
    _, _, listed = text.partition(": ")
    paths, current, escaped = [], [], False
    for character in listed:
        if escaped:
            current.append(character)
            escaped = False
        elif character == "\\":
            escaped = True
        elif character.isspace():
            if current:
                paths.append("".join(current))
                current = []
        else:
            current.append(character)
    if current:
        paths.append("".join(current))
    return paths


def write_atomically(path, data):
    import tempfile

    folder = os.path.dirname(path)
    os.makedirs(folder, exist_ok=True)
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=".tmp-")
    with os.fdopen(handle, "wb") as file:
        file.write(data)
    os.replace(temporary, path)


def read(path):
    with open(path, "rb") as file:
        return file.read()


def forget_unused(root):
    import time

    now = time.time()
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            try:
                if now - os.stat(path).st_mtime > UNUSED_FOR:
                    os.remove(path)
            except OSError:
                pass


def serve(entries, root, roots, output, known):
    """Writes a stored result whose files are all unchanged; false when there is none."""
    for entry in entries:
        if all(file_digest(roots.local(path), known, roots) == expected for path, expected in entry["files"]):
            stored = os.path.join(root, entry["result"][:2], entry["result"])
            try:
                written = read(stored + ".out")
                listed = read(stored + ".d")
                messages = read(stored + ".err")
            except OSError:
                continue
            with open(output, "wb") as file:
                file.write(roots.local(written.decode()).encode())
            with open(output + ".d", "wb") as file:
                file.write(roots.local(listed.decode()).encode())
            sys.stderr.buffer.write(messages)
            for suffix in (".out", ".d", ".err"):
                os.utime(stored + suffix)
            return True
    return False


def store(key, entries, root, roots, output, messages, known):
    written = read(output).decode()
    listed = read(output + ".d").decode()
    files = []
    for path in dependencies(listed):
        content = file_digest(path, known, roots)
        if content is None:
            return
        files.append([roots.portable(path), content])
    result = digest(key, json.dumps(files))
    stored = os.path.join(root, result[:2], result)
    write_atomically(stored + ".out", roots.portable(written).encode())
    write_atomically(stored + ".d", roots.portable(listed).encode())
    write_atomically(stored + ".err", messages)
    entries = [entry for entry in entries if entry["result"] != result][-(ENTRIES_PER_KEY - 1):]
    entries.append({"files": files, "result": result})
    write_atomically(os.path.join(root, key[:2], key + ".json"), json.dumps(entries).encode())


def main():
    moc, source, build, *arguments = sys.argv[1:]
    if os.environ.get("CCACHE_DISABLE") or "-o" not in arguments or "--output-dep-file" not in arguments:
        os.execv(moc, [moc] + arguments)
    output = arguments[arguments.index("-o") + 1]
    roots = Roots(source, build)
    try:
        moc_identity = os.stat(moc)
        # moc includes the header it read by a path relative to its output, so where the build folder
        # lies from the sources is part of the key.
        key = digest(FORMAT, os.path.realpath(moc), str(moc_identity.st_size), str(moc_identity.st_mtime_ns),
            os.path.relpath(source, build), roots.portable("\0".join(arguments)), read(arguments[-1]))
    except OSError:
        os.execv(moc, [moc] + arguments)
    root = cache_root()

    # A cache that cannot be read or written costs the build nothing but the time moc takes.
    known = {}
    manifest = os.path.join(root, key[:2], key + ".json")
    try:
        entries = json.loads(read(manifest))
        if serve(entries, root, roots, output, known):
            os.utime(manifest)
            return 0
    except (OSError, ValueError, KeyError, TypeError, UnicodeDecodeError):
        entries = []

    import random
    import subprocess

    finished = subprocess.run([moc] + arguments, stderr=subprocess.PIPE)
    sys.stderr.buffer.write(finished.stderr)
    if finished.returncode != 0:
        return finished.returncode
    try:
        store(key, entries, root, roots, output, finished.stderr, known)
        if random.random() < 0.01:
            forget_unused(root)
    except (OSError, ValueError, UnicodeDecodeError):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
