"""User-plane self-service endpoints besides the profile and the session (bearer: the user
token): devices, posture, activity, plugins and their credentials, remembered policies,
TOTP, passkey and password.

Per-identity data lives in the "accounts" section: identity id -> {"password", "posture",
"activity", "plugins": [...], "credentials": {plugin id: {...}}, "totp", "passkey"}.
Path ids arrive percent-encoded and are decoded before they are looked up.
"""

import copy
import itertools
from urllib.parse import unquote

from . import auth
from .http import HttpFailure, json_response, require

_policy_ids = itertools.count(1)


def _account(state, identity):
    return state.accounts.setdefault(identity, {})


def _body_object(req):
    body = req.json()
    require(isinstance(body, dict), 400, "body_needs_object")
    return body


def _own_device(state, identity, device_id):
    device = state.devices.get(device_id)
    if device is None or device.get("identity_id") != identity:
        raise HttpFailure(404, {"error": "unknown_device", "device_id": device_id})
    return device


def get_devices(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        devices = [dict({k: v for k, v in d.items() if k != "device_token"}, device_id=i)
                   for i, d in sorted(state.devices.items()) if d.get("identity_id") == identity]
        return json_response({"devices": devices})


def delete_device(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        device_id = unquote(req.params["id"])
        _own_device(state, identity, device_id)
        del state.devices[device_id]
        state.pending.pop(device_id, None)
        return json_response({"revoked": device_id})


def post_smoke_test(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        require(_body_object(req) == {}, 400, "smoke_test_takes_empty_object")
        device_id = unquote(req.params["id"])
        _own_device(state, identity, device_id)
        return json_response({"device_id": device_id, "ok": True})


def get_posture(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        return json_response(copy.deepcopy(_account(state, identity).get("posture", {})))


def get_activity(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        return json_response({"events": copy.deepcopy(_account(state, identity)
                                                      .get("activity", []))})


def get_plugins(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        account = _account(state, identity)
        plugins = copy.deepcopy(account.get("plugins", []))
        for plugin in plugins:
            stored = account.get("credentials", {}).get(plugin.get("id"), {})
            plugin["credential_keys"] = sorted(stored)
        return json_response({"plugins": plugins})


def put_credentials(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        body = _body_object(req)
        credentials = body.get("credentials")
        merge = body.get("merge")
        require(isinstance(credentials, dict) and credentials, 400, "credentials_needs_object")
        require(isinstance(merge, bool), 400, "merge_needs_boolean")
        plugin_id = unquote(req.params["id"])
        account = _account(state, identity)
        require(any(p.get("id") == plugin_id for p in account.get("plugins", [])), 404,
                "unknown_plugin", plugin_id=plugin_id)
        stored = account.setdefault("credentials", {})
        current = stored.get(plugin_id, {}) if merge else {}
        stored[plugin_id] = dict(current, **credentials)
        return json_response({"plugin_id": plugin_id, "keys": sorted(stored[plugin_id])})


def get_policies(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        return json_response({"policies": copy.deepcopy(state.policies.get(identity, []))})


def post_remember(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        body = _body_object(req)
        for key in ("plugin", "action"):
            require(isinstance(body.get(key), str) and body[key], 400, "missing_" + key)
        for key in ("label", "source_nonce"):
            require(key not in body or isinstance(body[key], str), 400, "bad_" + key)
        policy = dict(body, policy_id="pol_%d" % next(_policy_ids))
        state.policies.setdefault(identity, []).append(policy)
        return json_response(policy)


def delete_policy(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        policy_id = unquote(req.params["id"])
        policies = state.policies.get(identity, [])
        require(any(p.get("policy_id") == policy_id for p in policies), 404, "unknown_policy",
                policy_id=policy_id)
        state.policies[identity] = [p for p in policies if p.get("policy_id") != policy_id]
        return json_response({"revoked": policy_id})


def post_totp_enroll(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        require(_body_object(req) == {}, 400, "takes_empty_object")
        _account(state, identity)["totp"] = "pending"
        return json_response({"otpauth_uri": "otpauth://totp/Fake:%s?secret=FAKESECRET" % identity})


def post_totp_reset(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        require(_body_object(req) == {}, 400, "takes_empty_object")
        _account(state, identity).pop("totp", None)
        return json_response({"totp": "reset"})


def post_passkey_clear(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        require(_body_object(req) == {}, 400, "takes_empty_object")
        _account(state, identity).pop("passkey", None)
        return json_response({"passkey": "cleared"})


def post_password(req, state):
    with state.lock:
        identity = auth.user_identity(req, state)
        body = _body_object(req)
        current = body.get("current_password")
        new = body.get("new_password")
        require(isinstance(current, str) and isinstance(new, str), 400, "passwords_need_text")
        account = _account(state, identity)
        require(account.get("password") == current, 403, "wrong_password")
        account["password"] = new
        return json_response({"changed": True})


def register(router):
    router.add("GET", "/v1/user/devices", get_devices)
    router.add("DELETE", "/v1/user/devices/{id}", delete_device)
    router.add("POST", "/v1/user/devices/{id}/smoke-test", post_smoke_test)
    router.add("GET", "/v1/user/posture", get_posture)
    router.add("GET", "/v1/user/activity", get_activity)
    router.add("GET", "/v1/user/plugins", get_plugins)
    router.add("PUT", "/v1/user/plugins/{id}/credentials", put_credentials)
    router.add("GET", "/v1/user/policies", get_policies)
    router.add("POST", "/v1/user/policies/remember", post_remember)
    router.add("DELETE", "/v1/user/policies/{id}", delete_policy)
    router.add("POST", "/v1/user/me/totp/enroll", post_totp_enroll)
    router.add("POST", "/v1/user/me/totp/reset", post_totp_reset)
    router.add("POST", "/v1/user/me/passkey/clear", post_passkey_clear)
    router.add("POST", "/v1/user/me/password", post_password)
