"""Device enrolment: POST /v1/user/devices/enroll (bearer: the user token).

The body's proof of possession is checked with this fake's own verification: an ES256
signature (64-byte r || s, base64url) over "vantrel-enroll-v1\\n{identity}\\n{spki}", where
identity is the token's identity and spki the public key text exactly as sent. The accepted
public key is kept with the new device in the "devices" section. A device id seeded in the
"enrollment" section is given to every enrolment (a later one replaces the earlier device of
that id, as the same machine enrolling again); without one each enrolment gets a random id.
"""

import base64
import datetime
import re
import secrets

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import encode_dss_signature

from . import auth
from .http import HttpFailure, json_response, require

B64URL = re.compile(r"^[A-Za-z0-9\-_]*$")
FIELDS = ("public_key_spki_b64", "pop_signature", "device_label", "platform", "step_up",
          "enclave_backed")


def b64url_decode(text, what):
    require(isinstance(text, str) and B64URL.match(text) and len(text) % 4 != 1, 400,
            "bad_" + what)
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def public_key(spki_b64):
    der = b64url_decode(spki_b64, "public_key")
    try:
        key = serialization.load_der_public_key(der)
    except ValueError:
        raise HttpFailure(400, {"error": "bad_public_key"})
    require(isinstance(key, ec.EllipticCurvePublicKey) and key.curve.name == "secp256r1", 400,
            "public_key_not_p256")
    return key


def check_pop(key, identity, spki_b64, signature_b64):
    raw = b64url_decode(signature_b64, "pop_signature")
    require(len(raw) == 64, 400, "bad_pop_signature")
    der = encode_dss_signature(int.from_bytes(raw[:32], "big"), int.from_bytes(raw[32:], "big"))
    message = ("vantrel-enroll-v1\n%s\n%s" % (identity, spki_b64)).encode("utf-8")
    try:
        key.verify(der, message, ec.ECDSA(hashes.SHA256()))
    except InvalidSignature:
        raise HttpFailure(400, {"error": "bad_pop_signature"})


def enroll(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        body = req.json()
        require(isinstance(body, dict), 400, "enroll_needs_object")
        for name in ("public_key_spki_b64", "pop_signature"):
            require(isinstance(body.get(name), str), 400, "missing_" + name)
        for name in ("device_label", "platform", "step_up"):
            require(body.get(name) is None or isinstance(body[name], str), 400, "bad_" + name)
        require(isinstance(body.get("enclave_backed"), bool), 400, "bad_enclave_backed")
        key = public_key(body["public_key_spki_b64"])
        check_pop(key, identity, body["public_key_spki_b64"], body["pop_signature"])
        device_id = state.enrollment.get("device_id")
        if not isinstance(device_id, str) or not device_id:
            device_id = "dev-" + secrets.token_hex(8)
        device_token = "dt-" + secrets.token_urlsafe(24)
        expires = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)
        profile = state.users.get(identity, {})
        answer = {
            "device_id": device_id,
            "device_token": device_token,
            "token_expires_at": expires.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "profile_id": profile.get("profile_id") or "prof-" + identity,
            "identity_id": identity,
            "enrollment_assurance": "password_totp" if body.get("step_up") else "password",
            "host_instance": "fake-host",
        }
        record = {name: body.get(name) for name in FIELDS}
        record.update({"device_token": device_token, "identity_id": identity})
        state.devices[device_id] = record
        return json_response(answer)


def register(router):
    router.add("POST", "/v1/user/devices/enroll", enroll)
