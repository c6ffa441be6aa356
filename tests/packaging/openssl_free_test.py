"""Checks that jotline carries nothing of OpenSSL: no OpenSSL symbol or
function name in its bytes (it is static, so whatever it linked would be
there) and no libssl or libcrypto among the libraries it loads. HTTP, TLS
and token digests belong to jotline-serve, which jotline hands those runs
to; when given, jotline-serve is checked to show the same look finds them.

Usage: python3 openssl_free_test.py JOTLINE [JOTLINE_SERVE]
"""

import re
import sys

# Names every OpenSSL build exports or refers to.
MARKERS = re.compile(rb"EVP_[A-Za-z]|SSL_CTX_|OPENSSL_[a-z]|CRYPTO_memcmp|libcrypto\.so|libssl\.so")


def markers(path):
    with open(path, "rb") as f:
        return sorted({m.group(0).decode() for m in MARKERS.finditer(f.read())})


def main():
    failures = 0
    found = markers(sys.argv[1])
    if found:
        print(f"FAIL: {sys.argv[1]} holds OpenSSL: {found[:10]}")
        failures += 1
    if len(sys.argv) > 2 and not markers(sys.argv[2]):
        print(f"FAIL: no OpenSSL found in {sys.argv[2]}: the look finds nothing")
        failures += 1
    print(f"openssl-free: {2 - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
