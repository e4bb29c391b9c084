"""Session grants: POST /v1/app/grants (bearer: the device token).

The signature covers the grant with profile_id inside scope as well. A device seeded with
"activated": false is refused with 403 {"error": "device_not_activated"}.
"""

from . import auth, signatures
from .http import HttpFailure, json_response, require


def post_grant(req, state):
    with state.lock:
        device = auth.device_id(req, state)
        grant = req.json()
        require(isinstance(grant, dict), 400, "grant_needs_object")
        if state.devices[device].get("activated", True) is False:
            raise HttpFailure(403, {"error": "device_not_activated"})
        require(grant.get("device_id") == device, 403, "device_mismatch")
        scope = grant.get("scope")
        require(isinstance(scope, dict) and "profile_id" not in scope, 400, "bad_scope")
        tools = grant.get("tools")
        require(isinstance(tools, list) and len(tools) == 1 and isinstance(tools[0], str), 400,
                "bad_tools")
        signed = signatures.unsigned(grant)
        signed["scope"] = dict(scope, profile_id=grant.get("profile_id"))
        signatures.require_signed(state, device, grant, signed)
        state.grants.append(grant)
        return json_response({"grant_id": grant.get("grant_id"), "status": "armed"})


def register(router):
    router.add("POST", "/v1/app/grants", post_grant)
