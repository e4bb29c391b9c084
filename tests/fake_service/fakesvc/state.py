"""The fake service's own state. Every handler works under State.lock."""

import copy
import threading


class State:
    # Sections that /__control/seed and /__control/state know. Mapping sections are
    # merged key by key on seeding, list sections are appended to.
    MAPPINGS = ("users", "user_tokens", "devices", "pending", "recipes", "policies", "broker",
                "codes", "accounts", "enrollment")
    LISTS = ("verdicts", "grants")

    def __init__(self):
        self.lock = threading.RLock()
        self.reset()

    def reset(self):
        with self.lock:
            # identity_id -> profile object (the members of GET /v1/user/me besides identity_id;
            # an optional "session" object overrides the answer of GET /v1/user/session)
            self.users = {}
            # user-plane bearer token -> identity_id
            self.user_tokens = {}
            # device_id -> {"device_token", "identity_id", "public_key_spki_b64", ...}
            self.devices = {}
            # device_id -> list of pending items, as GET /v1/app/pending returns them
            self.pending = {}
            # identity_id -> connect recipe object
            self.recipes = {}
            # identity_id -> list of remembered policies
            self.policies = {}
            # broker settings: "sign_in_as" (identity the authorize step signs in), "error" and
            # "error_description" (sent back instead of a code), "access_token" (issued in
            # place of a random one)
            self.broker = {}
            # authorization code -> what the authorize request bound it to
            self.codes = {}
            # enrolment settings: "device_id" (the id every enrolment gets in place of a random
            # one, so that requests can wait for a device not enrolled yet)
            self.enrollment = {}
            # identity_id -> self-service data (password, posture, activity, plugins,
            # credentials, totp, passkey; see account.py)
            self.accounts = {}
            # accepted request bodies, in arrival order
            self.verdicts = []
            self.grants = []
            # forced answers waiting for a request (see control.py)
            self.forced = []
            # every request outside /__control, in arrival order
            self.requests = []

    def seed(self, sections):
        with self.lock:
            for name, value in sections.items():
                if name in self.MAPPINGS:
                    if not isinstance(value, dict):
                        raise ValueError("section %s must be an object" % name)
                    getattr(self, name).update(copy.deepcopy(value))
                elif name in self.LISTS:
                    if not isinstance(value, list):
                        raise ValueError("section %s must be an array" % name)
                    getattr(self, name).extend(copy.deepcopy(value))
                else:
                    raise ValueError("unknown section %s" % name)

    def dump(self):
        with self.lock:
            return copy.deepcopy({name: getattr(self, name)
                                  for name in self.MAPPINGS + self.LISTS})

    def identity_for_user_token(self, token):
        with self.lock:
            return None if token is None else self.user_tokens.get(token)

    def device_for_token(self, token):
        """The device id whose device token this is, or None."""
        if token is None:
            return None
        with self.lock:
            for device_id, device in self.devices.items():
                if device.get("device_token") == token:
                    return device_id
        return None
