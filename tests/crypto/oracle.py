#!/usr/bin/python3
"""Independent oracle for the crypto tests, run with Debian's
/usr/bin/python3 and the packages python3-crcmod and python3-cryptography.

Reads one request per line on stdin and writes one answer (hex) per line.
Hex arguments are written "-" when empty.
  crc <ccitt_false|mcrf4xx|arc|bsd32> <start_hex> <data_hex>
  crc_predefined <crcmod predefined name> <data_hex>
  sha1 <data_hex>
  hmac_sha1 <key_hex> <data_hex>
  pbkdf2 <password_hex> <salt_hex> <iterations> <length>
  aes128_ecb <key_hex> <block_hex>
  aes128_ctr <key_hex> <counter_hex> <data_hex>
"""
import sys

import crcmod
import crcmod.predefined
from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

# (polynomial with the top bit, reflected) of the four variants; the start value
# is the register as given, and no final XOR.
CRC = {
    "ccitt_false": (0x11021, False),
    "mcrf4xx": (0x11021, True),
    "arc": (0x18005, True),
    "bsd32": (0x104C11DB7, True),
}


def unhex(s):
    return b"" if s == "-" else bytes.fromhex(s)


def answer(words):
    op = words[0]
    if op == "crc":
        poly, rev = CRC[words[1]]
        fun = crcmod.mkCrcFun(poly, initCrc=int(words[2], 16), rev=rev, xorOut=0)
        return "%x" % fun(unhex(words[3]))
    if op == "crc_predefined":
        return "%x" % crcmod.predefined.mkPredefinedCrcFun(words[1])(unhex(words[2]))
    if op == "sha1":
        h = hashes.Hash(hashes.SHA1())
        h.update(unhex(words[1]))
        return h.finalize().hex()
    if op == "hmac_sha1":
        h = hmac.HMAC(unhex(words[1]), hashes.SHA1())
        h.update(unhex(words[2]))
        return h.finalize().hex()
    if op == "pbkdf2":
        length = int(words[4])
        if length == 0:
            return "-"
        kdf = PBKDF2HMAC(algorithm=hashes.SHA1(), length=length, salt=unhex(words[2]),
                         iterations=int(words[3]))
        return kdf.derive(unhex(words[1])).hex()
    if op == "aes128_ecb":
        enc = Cipher(algorithms.AES(unhex(words[1])), modes.ECB()).encryptor()
        return (enc.update(unhex(words[2])) + enc.finalize()).hex()
    if op == "aes128_ctr":
        enc = Cipher(algorithms.AES(unhex(words[1])), modes.CTR(unhex(words[2]))).encryptor()
        out = enc.update(unhex(words[3])) + enc.finalize()
        return out.hex() if out else "-"
    raise ValueError("unknown request " + op)


def main():
    for line in sys.stdin:
        words = line.split()
        if words:
            print(answer(words))


if __name__ == "__main__":
    main()
