#!/usr/bin/python3
"""An account backup writer and opener of its own, for cross-checking the
application's: Argon2id from Debian's argon2 tool, ChaCha20-Poly1305 from
python3-cryptography.

  independent_backup.py write PATH VAULT_JSON   (passphrase on stdin)
  independent_backup.py open PATH               (passphrase on stdin; prints the vault)
"""
import base64
import json
import os
import secrets
import string
import subprocess
import sys
import time

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

AAD = b"quor/account-backup/v1"


def derive(passphrase: bytes, salt: bytes, kdf: dict) -> bytes:
    # The tool takes the salt as an argument, so it may hold no NUL byte.
    out = subprocess.run(
        ["argon2", salt, "-id", "-t", str(kdf["tCost"]), "-k", str(kdf["mCost"]),
         "-p", str(kdf["pCost"]), "-l", "32", "-r"],
        input=passphrase, capture_output=True, check=True)
    return bytes.fromhex(out.stdout.decode().strip())


def write(path: str, vault: str, passphrase: bytes) -> None:
    salt = "".join(secrets.choice(string.ascii_letters) for _ in range(16)).encode()
    nonce = os.urandom(12)
    kdf = {"name": "argon2id", "salt": salt.hex(), "mCost": 19456, "tCost": 3, "pCost": 1}
    sealed = ChaCha20Poly1305(derive(passphrase, salt, kdf)).encrypt(nonce, vault.encode(), AAD)
    record = {"format": "quor-account-backup", "version": 1, "createdAt": int(time.time() * 1000),
              "kdf": kdf, "nonce": nonce.hex(), "ciphertext": base64.b64encode(sealed).decode()}
    with open(path, "w", encoding="utf-8") as f:
        f.write(json.dumps(record, indent=2))


def open_backup(path: str, passphrase: bytes) -> None:
    with open(path, encoding="utf-8") as f:
        record = json.load(f)
    kdf = record["kdf"]
    key = derive(passphrase, bytes.fromhex(kdf["salt"]), kdf)
    plain = ChaCha20Poly1305(key).decrypt(bytes.fromhex(record["nonce"]),
                                          base64.b64decode(record["ciphertext"], validate=True), AAD)
    sys.stdout.write(plain.decode())


if __name__ == "__main__":
    passphrase = sys.stdin.buffer.read()
    if sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3], passphrase)
    else:
        open_backup(sys.argv[2], passphrase)
