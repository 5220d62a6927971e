#!/usr/bin/python3
"""Prints "<bytes> <sha256>" of each base64 part of a message dumped by smtp-sink,
decoding as it reads so that a 100 MB attachment needs no 100 MB of memory."""

import base64
import hashlib
import sys


def base64_parts(lines):
    """Yields (size, sha256) of every part whose transfer encoding is base64."""
    in_part_header = False
    base64_header = False
    digest = None
    size = 0
    pending = b""
    for raw in lines:
        line = raw.rstrip(b"\r\n")
        if digest is not None:
            if line.startswith(b"--"):
                yield size, digest.hexdigest()
                digest = None
            else:
                pending += line.strip()
                usable = len(pending) - len(pending) % 4
                decoded = base64.b64decode(pending[:usable], validate=True)
                digest.update(decoded)
                size += len(decoded)
                pending = pending[usable:]
                continue
        if line.startswith(b"--"):
            in_part_header, base64_header = True, False
        elif in_part_header and line == b"":
            in_part_header = False
            if base64_header:
                digest, size, pending = hashlib.sha256(), 0, b""
        elif in_part_header and line.lower().replace(b" ", b"") == b"content-transfer-encoding:base64":
            base64_header = True
    if digest is not None:
        yield size, digest.hexdigest()


def main(path):
    with open(path, "rb") as dump:
        for size, digest in base64_parts(dump):
            print(size, digest)


if __name__ == "__main__":
    main(sys.argv[1])
