#!/usr/bin/env python3
"""Writes the one language pack the app ships from the shared pack and each area's own texts.

Usage: merge_language_pack.py OUTPUT SHARED_PACK [TEXTS ...]

SHARED_PACK is a pack ({"fallbackLanguage": …, "strings": {key: {language: text}}}); each TEXTS
file holds one area's keys in the form of the pack's "strings". The output is the pack with every
area's keys after the shared ones, one key a line as the pack itself is written. A key defined
twice, in one file or in two, fails the build naming where; the output is then left as it was.
"""

import json
import os
import sys
import tempfile


class DuplicateKey(Exception):
    pass


def read(path):
    def pairs(items):
        seen = {}
        for key, value in items:
            if key in seen:
                raise DuplicateKey(f"{path}: the key \"{key}\" is defined twice in this file")
            seen[key] = value
        return seen

    with open(path, encoding="utf-8") as stream:
        try:
            return json.load(stream, object_pairs_hook=pairs)
        except json.JSONDecodeError as error:
            raise ValueError(f"{path}: {error}") from None


def texts_of(path, node):
    if not isinstance(node, dict) or not all(isinstance(texts, dict) for texts in node.values()):
        raise ValueError(f"{path}: expected an object of keys, each an object of texts by language")
    return node


def merge(shared_path, texts_paths):
    shared = read(shared_path)
    if not isinstance(shared, dict) or "strings" not in shared:
        raise ValueError(f"{shared_path}: expected a language pack with \"strings\"")
    strings = dict(texts_of(shared_path, shared["strings"]))
    defined_in = {key: shared_path for key in strings}
    for path in texts_paths:
        for key, texts in texts_of(path, read(path)).items():
            if key in defined_in:
                raise DuplicateKey(f"{path}: the key \"{key}\" is already defined in {defined_in[key]}")
            defined_in[key] = path
            strings[key] = texts
    head = {name: value for name, value in shared.items() if name != "strings"}
    return head, strings


def text(head, strings):
    def one(value):
        return json.dumps(value, ensure_ascii=False)

    lines = ["{"]
    lines += [f"  {one(name)}: {one(value)}," for name, value in head.items()]
    lines.append('  "strings": {')
    lines.append(",\n".join(f"    {one(key)}: {one(texts)}" for key, texts in strings.items()))
    lines.append("  }")
    lines.append("}")
    return "\n".join(lines) + "\n"


def main(arguments):
    if len(arguments) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    output, shared_path, *texts_paths = arguments
    try:
        written = text(*merge(shared_path, texts_paths))
    except (DuplicateKey, ValueError, OSError) as error:
        print(f"merge_language_pack: {error}", file=sys.stderr)
        return 1
    # A reader never sees half a pack: the new one replaces the old whole.
    folder = os.path.dirname(os.path.abspath(output))
    os.makedirs(folder, exist_ok=True)
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=folder, delete=False) as stream:
        stream.write(written)
    os.chmod(stream.name, 0o644)
    os.replace(stream.name, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
