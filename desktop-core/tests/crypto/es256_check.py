"""Checks ES256 outputs of our code with an independent implementation (python3-cryptography).

Each line of the input file is tab-separated, one of:
  sig  <spki b64url>  <message hex>  <r||s b64url>   the signature verifies under the key
  pop  <spki b64url>  <identity hex> <r||s b64url>   the enrolment proof verifies
  key  <spki b64url>  <d b64url>                      the public key is the one of d
Prints "ok <count>" and exits 0, or names the first failing line and exits 1.
"""

import base64
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature


def b64url(text):
    if "=" in text or "+" in text or "/" in text:
        raise ValueError("not unpadded base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def public_key(spki_text):
    der = b64url(spki_text)
    key = serialization.load_der_public_key(der)
    if not isinstance(key, ec.EllipticCurvePublicKey) or key.curve.name != "secp256r1":
        raise ValueError("not a P-256 key")
    # The DER must be exactly what the standard encoder produces.
    again = key.public_bytes(
        serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo
    )
    if again != der:
        raise ValueError("non-canonical SubjectPublicKeyInfo")
    return key


def verify(key, sig_text, message):
    raw = b64url(sig_text)
    if len(raw) != 64:
        raise ValueError("signature is %d bytes" % len(raw))
    r = int.from_bytes(raw[:32], "big")
    s = int.from_bytes(raw[32:], "big")
    key.verify(encode_dss_signature(r, s), message, ec.ECDSA(hashes.SHA256()))


def check(fields):
    kind = fields[0]
    key = public_key(fields[1])
    if kind == "sig":
        verify(key, fields[3], bytes.fromhex(fields[2]))
    elif kind == "pop":
        spki = fields[1].encode()
        message = b"vantrel-enroll-v1\n" + bytes.fromhex(fields[2]) + b"\n" + spki
        verify(key, fields[3], message)
    elif kind == "key":
        d = int.from_bytes(b64url(fields[2]), "big")
        derived = ec.derive_private_key(d, ec.SECP256R1()).public_key()
        if derived.public_numbers() != key.public_numbers():
            raise ValueError("public key does not belong to d")
    else:
        raise ValueError("unknown line kind " + kind)


def main():
    count = 0
    with open(sys.argv[1], encoding="ascii") as cases:
        for number, line in enumerate(cases, 1):
            fields = line.rstrip("\n").split("\t")
            try:
                check(fields)
            except (InvalidSignature, ValueError) as e:
                print("line %d (%s): %s" % (number, fields[0], str(e) or "invalid signature"))
                return 1
            count += 1
    print("ok %d" % count)
    return 0


if __name__ == "__main__":
    sys.exit(main())
