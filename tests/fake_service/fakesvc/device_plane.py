"""Device-plane approval endpoints under /v1/app/ (bearer: the device token)."""

import datetime

from . import auth, signatures
from .http import json_response, require

VERDICT_DECISIONS = ("approved", "denied")


def server_time():
    now = datetime.datetime.now(datetime.timezone.utc)
    return now.strftime("%Y-%m-%dT%H:%M:%S.000Z")


def get_pending(req, state):
    with state.lock:
        device = auth.device_id(req, state)
        items = list(state.pending.get(device, []))
        return json_response({"items": items, "server_time": server_time()})


def post_verdict(req, state):
    """Checks the device's signature, takes the verdict off the device's pending list and
    acknowledges it. The signed text is the body without the signature members and with
    reason null when the body has none."""
    with state.lock:
        device = auth.device_id(req, state)
        verdict = req.json()
        require(isinstance(verdict, dict), 400, "verdict_needs_object")
        request_id = verdict.get("request_id")
        decision = verdict.get("decision")
        require(isinstance(request_id, str), 400, "missing_request_id")
        require(decision in VERDICT_DECISIONS, 400, "bad_decision")
        signed = signatures.unsigned(verdict)
        signed.setdefault("reason", None)
        signatures.require_signed(state, device, verdict, signed)
        pending = state.pending.get(device, [])
        require(any(item.get("request_id") == request_id for item in pending), 404,
                "unknown_request", request_id=request_id)
        state.pending[device] = [i for i in pending if i.get("request_id") != request_id]
        state.verdicts.append(verdict)
        return json_response({"request_id": request_id, "status": "accepted",
                              "decision": decision})


def register(router):
    router.add("GET", "/v1/app/pending", get_pending)
    router.add("POST", "/v1/app/verdicts", post_verdict)
