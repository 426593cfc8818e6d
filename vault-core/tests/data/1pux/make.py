#!/usr/bin/env python3
"""Writes the .1pux test archives beside this script (standard library only).

Every archive is made here by hand: the documents are small invented exports and the broken
archives are good ones with single fields patched. Run it again after changing it and commit
what it writes.
"""
import io
import json
import os
import struct
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
LIMIT = 268_435_456


def entry(uuid, title, vault_tags=None, **extra):
    e = {"uuid": uuid, "categoryUuid": "001", "state": "active",
         "overview": {"title": title, "url": "https://" + uuid + ".example"},
         "details": {"loginFields": [{"designation": "username", "value": uuid + "-user",
                                      "fieldType": "T", "name": "username"}],
                     "password": uuid + "-password"}}
    if vault_tags:
        e["overview"]["tags"] = vault_tags
    e.update(extra)
    return e


ONE_VAULT = {"accounts": [{"vaults": [{"attrs": {"name": "Personal"},
                                       "items": [entry("a1", "Alpha"), entry("a2", "Beta")]}]}]}

TWO_VAULTS = {"accounts": [{"vaults": [
    {"attrs": {"name": "Personal"}, "items": [entry("p1", "Mail", ["mail"]), entry("p2", "Old", state="archived")]},
    {"attrs": {"name": "Work"}, "items": [entry("w1", "Wiki", ["Work"]), None]},
]}]}


def document(doc):
    return json.dumps(doc, indent=2).encode()


def zip_bytes(files, method=zipfile.ZIP_DEFLATED):
    """files: list of (name, bytes); a name ending "/" is a folder entry."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data in files:
            info = zipfile.ZipInfo(name, date_time=(2026, 1, 2, 3, 4, 6))
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else method
            z.writestr(info, data)
    return bytearray(out.getvalue())


def central_entries(data):
    """(offset of the central header, name) for each entry."""
    end = data.rfind(b"PK\x05\x06")
    count, size, offset = struct.unpack_from("<HII", data, end + 10)
    at, found = offset, []
    for _ in range(count):
        name_len, extra_len, comment_len = struct.unpack_from("<HHH", data, at + 28)
        found.append((at, bytes(data[at + 46:at + 46 + name_len]).decode("cp437")))
        at += 46 + name_len + extra_len + comment_len
    return found


def central_of(data, name):
    return next(at for at, n in central_entries(data) if n == name)


def local_of(data, name):
    return struct.unpack_from("<I", data, central_of(data, name) + 42)[0]


def patch(data, at, fmt, value):
    struct.pack_into(fmt, data, at, value)
    return data


def raw_deflate(chunks):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    out = bytearray()
    for chunk in chunks:
        out += c.compress(chunk)
    return bytes(out + c.flush())


def handmade_zip(name, payload, method, crc, declared, flags=0):
    """One entry with the given header values, whatever the payload really is."""
    n = name.encode()
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, flags, method, 0, 0x21, crc, len(payload),
                        declared, len(n), 0) + n
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, flags, method, 0, 0x21, crc,
                          len(payload), declared, len(n), 0, 0, 0, 0, 0, 0) + n
    body = local + payload
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(body), 0)
    return bytearray(body + central + end)


def handmade_zip64(name, payload):
    """One stored entry whose central header and end record use the zip64 forms."""
    n = name.encode()
    crc = zlib.crc32(payload)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, 0, 0, 0, 0x21, crc, len(payload), len(payload),
                        len(n), 0) + n
    extra = struct.pack("<HHQQQ", 0x0001, 24, len(payload), len(payload), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 45, 45, 0, 0, 0, 0x21, crc, 0xFFFFFFFF,
                          0xFFFFFFFF, len(n), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + n + extra
    body = local + payload
    end64 = struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, 1, 1, len(central), len(body))
    locator = struct.pack("<IIQI", 0x07064B50, 0, len(body) + len(central), 1)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0)
    return bytearray(body + central + end64 + locator + end)


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(bytes(data))


def main():
    one = document(ONE_VAULT)
    two = document(TWO_VAULTS)
    write("stored.1pux", zip_bytes([("export.data", one)], zipfile.ZIP_STORED))
    write("deflated.1pux", zip_bytes([("export.data", two)]))
    write("attachments.1pux", zip_bytes([
        ("export.data", one), ("files/", b""), ("files/a.txt", b"a"), ("files/deep/b.png", b"b"),
        ("files/c", b"c"), ("Files/x", b"x"), ("files/folder/", b"")]))
    write("no_export.1pux", zip_bytes([("files/a.txt", b"a"), ("export.data.bak", one)]))
    write("nested.1pux", zip_bytes([("data/export.data", one)]))

    data = zip_bytes([("export.data", one)])
    flags_at = central_of(data, "export.data") + 8
    write("encrypted.1pux", patch(data, flags_at, "<H", struct.unpack_from("<H", data, flags_at)[0] | 1))

    data = zip_bytes([("export.data", one)])
    crc_at = central_of(data, "export.data") + 16
    write("bad_crc.1pux", patch(data, crc_at, "<I", struct.unpack_from("<I", data, crc_at)[0] ^ 1))

    data = zip_bytes([("export.data", one)])
    crc_at = local_of(data, "export.data") + 14
    write("bad_local_crc.1pux", patch(data, crc_at, "<I", struct.unpack_from("<I", data, crc_at)[0] ^ 1))

    data = zip_bytes([("files/a.txt", b"a" * 100), ("export.data", one)])
    write("truncated.1pux", data[:len(data) // 2])

    data = zip_bytes([("export.data", one)])
    write("local_outside.1pux", patch(data, central_of(data, "export.data") + 42, "<I", len(data) + 10))
    data = zip_bytes([("export.data", one)])
    write("local_signature.1pux", patch(data, local_of(data, "export.data"), "<I", 0x08074B50))

    data = zip_bytes([("export.data", one)])
    write("method_bzip2.1pux", patch(data, central_of(data, "export.data") + 10, "<H", 12))

    data = zip_bytes([("export.data", one)])
    end = data.rfind(b"PK\x05\x06")
    write("multi_disk.1pux", patch(data, end + 4, "<H", 1))

    # Declared sizes above and at the limit; the data is not deflate at all, so reading it
    # would fail as damaged rather than as too large.
    garbage = b"\xff" * 64
    write("declared_over.1pux", handmade_zip("export.data", garbage, 8, 0, LIMIT + 1))
    write("declared_limit.1pux", handmade_zip("export.data", one, 0, zlib.crc32(one), LIMIT))

    # 1 MiB of inflated text declared as 1 KiB.
    mib = b"{}" + b" " * (1024 * 1024 - 2)
    write("lying_size.1pux", handmade_zip("export.data", raw_deflate([mib]), 8, zlib.crc32(mib), 1024))

    # A few hundred KiB that inflate to one byte over the limit, declared as 1 KiB.
    chunk = b"\0" * (1 << 20)
    bomb = raw_deflate([chunk] * (LIMIT // len(chunk)) + [b"\0"])
    write("bomb.1pux", handmade_zip("export.data", bomb, 8, 0, 1024))

    write("zip64.1pux", handmade_zip64("export.data", one))

    with open(os.path.join(HERE, "sample-export.data"), "rb") as f:
        sample = f.read()
    write("sample.1pux", zip_bytes([("export.data", sample), ("files/receipt.pdf", b"%PDF")]))


if __name__ == "__main__":
    main()
