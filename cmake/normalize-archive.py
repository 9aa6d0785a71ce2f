#!/usr/bin/env python3
"""Rewrites release archives so that the same files always give the same bytes.

usage: normalize-archive.py --mtime SECONDS ARCHIVE...

Each .tar.gz or .zip is read and written again in place with its members in name order, every
member's time SECONDS (SOURCE_DATE_EPOCH), owner and group 0 without names, modes 0755 for
folders and programs and 0644 for every other file, and a gzip header that holds neither a time
nor a file name (as `gzip -n` writes it). What the members hold is not changed.
"""
import argparse
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

# A zip file's times start in 1980.
ZIP_EPOCH = 315532800


def mode_of(is_folder, mode):
    return 0o755 if is_folder or mode & 0o111 else 0o644


def read_tar(path):
    members = []
    with tarfile.open(path) as archive:
        for info in archive.getmembers():
            if info.isdir():
                members.append((info.name.rstrip("/"), True, 0o755, b""))
            elif info.isfile():
                members.append((info.name, False, info.mode,
                                archive.extractfile(info).read()))
            else:
                sys.exit("%s: %s is neither a file nor a folder" % (path, info.name))
    return members


def read_zip(path):
    members = []
    with zipfile.ZipFile(path) as archive:
        for info in archive.infolist():
            mode = info.external_attr >> 16
            if info.is_dir():
                members.append((info.filename.rstrip("/"), True, 0o755, b""))
            else:
                members.append((info.filename, False, mode, archive.read(info)))
    return members


def write_tar(members, mtime):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, is_folder, mode, content in members:
            info = tarfile.TarInfo(name)
            info.type = tarfile.DIRTYPE if is_folder else tarfile.REGTYPE
            info.mode = mode_of(is_folder, mode)
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = ""
            info.size = len(content)
            archive.addfile(info, io.BytesIO(content) if not is_folder else None)
    packed = io.BytesIO()
    with gzip.GzipFile(filename="", mode="wb", fileobj=packed, mtime=0, compresslevel=9) as out:
        out.write(data.getvalue())
    return packed.getvalue()


def write_zip(members, mtime):
    when = time.gmtime(max(mtime, ZIP_EPOCH))[:6]
    packed = io.BytesIO()
    with zipfile.ZipFile(packed, "w") as archive:
        for name, is_folder, mode, content in members:
            info = zipfile.ZipInfo(name + "/" if is_folder else name, date_time=when)
            info.create_system = 3  # Unix, so that the modes below are read
            kind = stat.S_IFDIR if is_folder else stat.S_IFREG
            info.external_attr = (kind | mode_of(is_folder, mode)) << 16
            if is_folder:
                info.external_attr |= 0x10  # the MS-DOS folder bit
                info.compress_type = zipfile.ZIP_STORED
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, content, compresslevel=9)
    return packed.getvalue()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mtime", type=int, required=True)
    parser.add_argument("archives", nargs="+")
    args = parser.parse_args()
    for path in args.archives:
        if path.endswith(".tar.gz"):
            data = write_tar(sorted(read_tar(path)), args.mtime)
        elif path.endswith(".zip"):
            data = write_zip(sorted(read_zip(path)), args.mtime)
        else:
            sys.exit("%s: not a .tar.gz or .zip" % path)
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.replace(path + ".part", path)


if __name__ == "__main__":
    main()
