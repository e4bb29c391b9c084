"""User-plane account endpoints under /v1/user/ (bearer: the user token)."""

import copy

from . import auth
from .http import json_response, require

# Profile members that PATCH /v1/user/me may change.
PATCHABLE = ("display_name", "primary_email", "locale", "timezone", "bio", "avatar_b64")
# Profile members kept for the fake's own use, never part of the profile answer.
INTERNAL = ("session",)


def me_object(state, identity):
    profile = state.users[identity]
    out = {"identity_id": identity}
    out.update({k: copy.deepcopy(v) for k, v in profile.items() if k not in INTERNAL})
    return out


def get_me(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        return json_response(me_object(state, identity))


def patch_me(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        patch = req.json()
        require(isinstance(patch, dict), 400, "patch_needs_object")
        for key, value in patch.items():
            require(key in PATCHABLE, 400, "unknown_field", field=key)
            require(isinstance(value, str), 400, "field_must_be_string", field=key)
        state.users[identity].update(patch)
        return json_response(me_object(state, identity))


def get_session(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        session = state.users[identity].get("session")
        if session is None:
            session = {"identity_id": identity, "audience": "user", "plane": "user"}
        return json_response(session)


def register(router):
    router.add("GET", "/v1/user/me", get_me)
    router.add("PATCH", "/v1/user/me", patch_me)
    router.add("GET", "/v1/user/session", get_session)
