"""The fake's own check of device signatures: canonical JSON and ES256 over P-256.

Written from the rules of the format, independent of the client's code: object keys sorted
by their UTF-8 bytes after NFC, strings and keys in NFC, no whitespace, only '"', '\\' and
control characters escaped.
"""

import base64
import json
import unicodedata

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from .http import HttpFailure


def canonical_json(value):
    if isinstance(value, dict):
        members = sorted(((unicodedata.normalize("NFC", k), v) for k, v in value.items()),
                         key=lambda kv: kv[0].encode("utf-8"))
        return "{" + ",".join(canonical_json(k) + ":" + canonical_json(v)
                              for k, v in members) + "}"
    if isinstance(value, list):
        return "[" + ",".join(canonical_json(v) for v in value) + "]"
    if isinstance(value, str):
        return json.dumps(unicodedata.normalize("NFC", value), ensure_ascii=False)
    if isinstance(value, bool) or value is None or isinstance(value, int):
        return json.dumps(value)
    raise ValueError("no canonical form for %r" % (value,))


def b64url_decode(text):
    if not isinstance(text, str) or "=" in text:
        raise ValueError("not unpadded base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def verify_es256(public_key_spki_b64, message, signature_b64):
    """True when signature_b64 (r||s, base64url) is a valid ES256 signature of message."""
    try:
        key = serialization.load_der_public_key(b64url_decode(public_key_spki_b64))
        raw = b64url_decode(signature_b64)
    except ValueError:
        return False
    if not isinstance(key, ec.EllipticCurvePublicKey) or len(raw) != 64:
        return False
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    try:
        key.verify(der, message.encode("utf-8"), ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def require_signed(state, device, body, signed_object):
    """Refuses (403) a body whose signature is not the device's over signed_object.

    A device seeded without "public_key_spki_b64" is not checked, so tests of the client layer
    can post bodies they did not sign; an enrolled device always has its key.
    """
    key = state.devices.get(device, {}).get("public_key_spki_b64")
    if not key:
        return
    if body.get("signature_alg") != "ES256":
        raise HttpFailure(400, {"error": "bad_signature_alg"})
    try:
        text = canonical_json(signed_object)
    except ValueError:
        raise HttpFailure(400, {"error": "not_canonical"})
    if not verify_es256(key, text, body.get("signature")):
        raise HttpFailure(403, {"error": "bad_signature"})


def unsigned(body):
    """A copy of body without signature and signature_alg."""
    return {k: v for k, v in body.items() if k not in ("signature", "signature_alg")}
