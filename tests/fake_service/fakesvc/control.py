"""The control interface under /__control/ through which tests steer the fake.

POST /__control/reset              forget all state, forced answers and logged requests
POST /__control/seed               merge state sections (see State) from a JSON object
GET  /__control/state              the state sections as JSON
POST /__control/force              queue a forced answer (see force below)
GET  /__control/requests           {"requests": [...]} every request received outside /__control
POST /__control/requests/clear     empty that log
GET  /__control/health             {"ok": true}
"""

import base64

from .http import HttpFailure, dumps, json_response, require, Response


def force(req, state):
    """Queue an answer for the next matching request(s).

    Body: {"status": 500, and one of "body" (text, sent as UTF-8), "json" (any value),
           "body_b64" or "body_latin1" (raw bytes);
           "content_type": "text/html", "headers": [["location", "/x"], ...],
           "method": "GET", "path": "/v1/app/pending" (both optional filters),
           "times": 1, "delay_ms": 0}
    Forced answers are served in the order queued; the request is logged as usual.
    """
    forced = req.json()
    require(isinstance(forced, dict), 400, "force_needs_object")
    status = forced.get("status", 200)
    require(isinstance(status, int) and 100 <= status <= 999, 400, "bad_status")
    if "json" in forced:
        body = dumps(forced["json"]).encode("utf-8")
    elif "body_b64" in forced:
        body = base64.b64decode(forced["body_b64"])
    elif "body_latin1" in forced:  # one byte per character U+0000..U+00FF: any bytes, as text
        body = forced["body_latin1"].encode("latin-1")
    else:
        body = forced.get("body", "").encode("utf-8")
    headers = forced.get("headers", [])
    if isinstance(headers, dict):
        headers = list(headers.items())
    times = forced.get("times", 1)
    delay_ms = forced.get("delay_ms", 0)
    require(isinstance(times, int) and times >= 1, 400, "bad_times")
    require(isinstance(delay_ms, int) and 0 <= delay_ms <= 60000, 400, "bad_delay")
    rule = {
        "method": forced.get("method"),
        "path": forced.get("path"),
        "times": times,
        "response": Response(status, body, forced.get("content_type", "application/json"),
                             headers, delay_ms),
    }
    with state.lock:
        state.forced.append(rule)
    return json_response({"queued": len(state.forced)})


def take_forced(state, req):
    """The forced answer for this request, consuming one use of its rule, or None."""
    with state.lock:
        for rule in state.forced:
            if rule["method"] not in (None, req.method):
                continue
            if rule["path"] not in (None, req.path):
                continue
            rule["times"] -= 1
            if rule["times"] == 0:
                state.forced.remove(rule)
            return rule["response"]
    return None


def reset(req, state):
    state.reset()
    return json_response({"ok": True})


def seed(req, state):
    sections = req.json()
    require(isinstance(sections, dict), 400, "seed_needs_object")
    try:
        state.seed(sections)
    except ValueError as e:
        raise HttpFailure(400, {"error": "bad_seed", "detail": str(e)})
    return json_response({"ok": True})


def dump_state(req, state):
    return json_response(state.dump())


def requests(req, state):
    with state.lock:
        return json_response({"requests": list(state.requests)})


def clear_requests(req, state):
    with state.lock:
        state.requests.clear()
    return json_response({"ok": True})


def health(req, state):
    return json_response({"ok": True})


def register(router):
    router.add("POST", "/__control/reset", reset)
    router.add("POST", "/__control/seed", seed)
    router.add("GET", "/__control/state", dump_state)
    router.add("POST", "/__control/force", force)
    router.add("GET", "/__control/requests", requests)
    router.add("POST", "/__control/requests/clear", clear_requests)
    router.add("GET", "/__control/health", health)
