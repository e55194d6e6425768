#!/usr/bin/python3
"""Channel archives written from the byte layout (python3-cryptography, zlib), and the table of
bad ones, into a folder.

usage: zipaes.py OUT_DIR PASSWORD LIST.xml   writes good.zip, 7zz.zip, 7zz20.zip and the bad cases
"""
import hashlib
import hmac
import os
import struct
import subprocess
import sys
import zipfile
import zlib

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes_ctr_le(key, data):
    """AES in counter mode, the counter a little-endian 128-bit number from 1."""
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    out = bytearray()
    for i in range(0, len(data), 16):
        block = enc.update(((i // 16) + 1).to_bytes(16, "little"))
        out += bytes(a ^ b for a, b in zip(data[i:i + 16], block))
    return bytes(out)


def build(content, password, name=b"channels.xml", strength=1, method=8, version=20,
          extra_tail=b"", salt=None):
    """A zip file with one WinZip AES entry (AES-128 when strength 1) and its central directory."""
    salt = salt or os.urandom({1: 8, 2: 12, 3: 16}[strength])
    key_len = {1: 16, 2: 24, 3: 32}[strength]
    km = hashlib.pbkdf2_hmac("sha1", password.encode(), salt, 1000, 2 * key_len + 2)
    if method == 8:
        c = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = c.compress(content) + c.flush()
    else:
        packed = content
    enc = aes_ctr_le(km[:key_len], packed)
    auth = hmac.new(km[key_len:2 * key_len], enc, hashlib.sha1).digest()[:10]
    body = salt + km[2 * key_len:] + enc + auth
    extra = struct.pack("<HHH2sBH", 0x9901, 7 + len(extra_tail), 2, b"AE", strength, method) + extra_tail
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, version, 1, 99, 0, 0x21, 0, len(body),
                        len(content), len(name), len(extra)) + name + extra
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, version, 1, 99, 0, 0x21, 0,
                          len(body), len(content), len(name), len(extra), 0, 0, 0, 0, 0) + name + extra
    eocd = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), len(local) + len(body), 0)
    return local + body + central + eocd


def seven_zip(out, src, password, *opts):
    subprocess.run(["7zz", "a", "-tzip", "-p" + password, *opts, out, src], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    out, password, list_path = sys.argv[1], sys.argv[2], sys.argv[3]
    content = open(list_path, "rb").read()
    w = lambda n, b: open(os.path.join(out, n), "wb").write(b)
    good = build(content, password)
    w("good.zip", good)
    # Debian's 7zip as the independent writer; it marks AES entries with version 51.
    src = os.path.join(out, "channels.xml")
    w("channels.xml", content)
    seven_zip(os.path.join(out, "7zz.zip"), src, password, "-mem=AES128", "-mm=Deflate")
    z = bytearray(open(os.path.join(out, "7zz.zip"), "rb").read())
    z[4:6] = struct.pack("<H", 20)
    w("7zz20.zip", bytes(z))
    seven_zip(os.path.join(out, "aes256.zip"), src, password, "-mem=AES256", "-mm=Deflate")
    z = bytearray(open(os.path.join(out, "aes256.zip"), "rb").read())
    z[4:6] = struct.pack("<H", 20)
    w("aes256.zip", bytes(z))
    seven_zip(os.path.join(out, "zipcrypto.zip"), src, password, "-mem=ZipCrypto", "-mm=Deflate")
    w("stored.zip", build(content, password, method=0))
    with zipfile.ZipFile(os.path.join(out, "plain.zip"), "w", zipfile.ZIP_DEFLATED) as p:
        p.writestr("channels.xml", content)
    w("wrongpw.zip", build(content, password + "x"))
    flipped = bytearray(good)
    flipped[30 + 12 + 11 + 10 + 3] ^= 0x01  # inside the encrypted data
    w("flipped.zip", bytes(flipped))
    w("truncated.zip", good[:len(good) // 2])
    beyond = bytearray(good)
    beyond[18:22] = struct.pack("<I", 0x7FFFFFF0)
    w("beyond.zip", bytes(beyond))
    huge = bytearray(good)
    huge[22:26] = struct.pack("<I", 0xFFFFFFF0)
    w("huge.zip", bytes(huge))
    short_extra = bytearray(good)
    short_extra[28:30] = struct.pack("<H", 10)
    w("extra10.zip", bytes(short_extra))
    os.remove(src)


if __name__ == "__main__":
    main()
