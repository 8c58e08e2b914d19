#!/usr/bin/env python3
"""Cuts a file for the maker's download site into parts of at most 16 MiB and prints the digest rows that
host/core/release_table.cpp compiles in.

  tools/split-model.py depth-small-q8.onnx.gz --name depth-small-q8 --out site/models/
      writes depth-small-q8-1.bin, depth-small-q8-2.bin ... and prints the parts' SHA-256, the joined file's and
      (for a gzip file) the unpacked content's.
  tools/split-model.py halloween-photos.zip --name halloween-photos --first 1 --out site/packs/
      the same for a picture pack (a zip: its unpacked digest is not printed).

Part numbers start at --first (1). The input is streamed, never held whole.
"""
import argparse
import gzip
import hashlib
import os
import sys

PART_LIMIT = 16 * 1024 * 1024


def sha_file(path):
    h = hashlib.sha256()
    with open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
    return h.hexdigest()


def unpacked_sha(path):
    h = hashlib.sha256()
    size = 0
    with gzip.open(path, 'rb') as f:
        for block in iter(lambda: f.read(1 << 20), b''):
            h.update(block)
            size += len(block)
    return h.hexdigest(), size


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('file', help='the gzip (model) or zip (pack) file to publish')
    ap.add_argument('--name', required=True, help='part name stem, e.g. depth-small-q8')
    ap.add_argument('--out', default='.', help='folder for the parts (created when missing)')
    ap.add_argument('--first', type=int, default=1, help='number of the first part (default 1)')
    ap.add_argument('--part-size', type=int, default=PART_LIMIT, help='bytes per part, at most 16 MiB')
    a = ap.parse_args()
    if not 0 < a.part_size <= PART_LIMIT:
        sys.exit('--part-size must be between 1 and %d bytes' % PART_LIMIT)
    os.makedirs(a.out, exist_ok=True)

    rows = []
    joined = hashlib.sha256()
    total = 0
    with open(a.file, 'rb') as src:
        n = a.first
        while True:
            data = src.read(a.part_size)
            if not data and n != a.first:
                break
            name = '%s-%d.bin' % (a.name, n)
            with open(os.path.join(a.out, name), 'wb') as part:
                part.write(data)
            joined.update(data)
            total += len(data)
            rows.append((name, len(data), hashlib.sha256(data).hexdigest()))
            n += 1
            if len(data) < a.part_size:
                break

    print('// %s: %d bytes in %d part(s) of at most %d bytes' % (os.path.basename(a.file), total, len(rows), a.part_size))
    print('parts:')
    for name, size, sha in rows:
        print('  {"%s", "%s"},  // %d bytes' % (name, sha, size))
    print('joined:   "%s"  // %d bytes' % (joined.hexdigest(), total))
    with open(a.file, 'rb') as f:
        magic = f.read(2)
    if magic == b'\x1f\x8b':
        sha, size = unpacked_sha(a.file)
        print('unpacked: "%s"  // %d bytes' % (sha, size))


if __name__ == '__main__':
    main()
