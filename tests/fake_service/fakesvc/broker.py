"""The OAuth broker: the authorize address the browser opens and the token endpoint.

GET  /oauth/authorize   checks the request, then redirects the browser (302) to its
                        redirect_uri with a new one-time code and the state it was given,
                        or with the error set in the "broker" section.
POST /oauth/token       authorization_code grant with PKCE S256 for the public client
                        "vantrel-desktop"; answers a token the user plane accepts.

State sections used: "broker" (settings, see README), "codes" (issued codes), and
"users" / "user_tokens" (the issued access token is added there).
"""

import base64
import hashlib
import re
import secrets
from urllib.parse import parse_qs, urlencode

from .http import HttpFailure, Response, json_response

CLIENT_ID = "vantrel-desktop"
# RFC 7636: 43 to 128 characters of [A-Z a-z 0-9 - . _ ~].
VERIFIER = re.compile(r"^[A-Za-z0-9\-._~]{43,128}$")
LOOPBACK_REDIRECT = re.compile(r"^http://127\.0\.0\.1:[0-9]{1,5}/oauth/callback$")


def oauth_failure(status, error, description=None):
    body = {"error": error}
    if description:
        body["error_description"] = description
    return HttpFailure(status, body)


def single_params(query, required):
    """The query's parameters, each given at most once; 400 for a missing required one."""
    try:
        params = parse_qs(query, keep_blank_values=True, strict_parsing=bool(query))
    except ValueError:
        raise oauth_failure(400, "invalid_request", "malformed query")
    for name, values in params.items():
        if len(values) != 1:
            raise oauth_failure(400, "invalid_request", "repeated parameter %s" % name)
    out = {k: v[0] for k, v in params.items()}
    for name in required:
        if not out.get(name):
            raise oauth_failure(400, "invalid_request", "missing %s" % name)
    return out


def s256(verifier):
    digest = hashlib.sha256(verifier.encode("ascii")).digest()
    return base64.urlsafe_b64encode(digest).decode("ascii").rstrip("=")


def authorize(req, state):
    params = single_params(req.query, ("response_type", "client_id", "redirect_uri",
                                       "code_challenge", "code_challenge_method", "state"))
    # Nothing is sent back to a redirect address that is not the client's own.
    if params["client_id"] != CLIENT_ID:
        raise oauth_failure(400, "invalid_client")
    redirect_uri = params["redirect_uri"]
    if not LOOPBACK_REDIRECT.match(redirect_uri):
        raise oauth_failure(400, "invalid_request", "redirect_uri must be the loopback callback")
    if params["response_type"] != "code":
        raise oauth_failure(400, "unsupported_response_type")
    if params["code_challenge_method"] != "S256":
        raise oauth_failure(400, "invalid_request", "code_challenge_method must be S256")
    if not re.match(r"^[A-Za-z0-9\-_]{43}$", params["code_challenge"]):
        raise oauth_failure(400, "invalid_request", "code_challenge")

    with state.lock:
        settings = state.broker
        if settings.get("error"):
            answer = {"error": settings["error"]}
            if settings.get("error_description"):
                answer["error_description"] = settings["error_description"]
        else:
            identity = settings.get("sign_in_as")
            if not identity:
                raise oauth_failure(400, "access_denied", "no user to sign in as")
            code = secrets.token_urlsafe(24)
            state.codes[code] = {
                "identity_id": identity,
                "redirect_uri": redirect_uri,
                "code_challenge": params["code_challenge"],
                "resource": params.get("resource"),
                "scope": params.get("scope"),
                "used": False,
            }
            answer = {"code": code}
    answer["state"] = params["state"]
    location = redirect_uri + "?" + urlencode(answer)
    return Response(302, b"", "text/plain", [("Location", location)])


def token(req, state):
    content_type = (req.header("content-type") or "").split(";")[0].strip().lower()
    if content_type != "application/x-www-form-urlencoded":
        raise oauth_failure(400, "invalid_request", "form body expected")
    if req.header("authorization") is not None:
        raise oauth_failure(400, "invalid_request", "public client sends no authorization")
    try:
        text = req.body.decode("ascii")
    except UnicodeDecodeError:
        raise oauth_failure(400, "invalid_request", "form body must be ASCII")
    form = single_params(text, ("grant_type", "code", "redirect_uri", "client_id",
                                "code_verifier"))
    if form["grant_type"] != "authorization_code":
        raise oauth_failure(400, "unsupported_grant_type")
    if form["client_id"] != CLIENT_ID:
        raise oauth_failure(401, "invalid_client")
    with state.lock:
        issued = state.codes.get(form["code"])
        if issued is None or issued["used"]:
            raise oauth_failure(400, "invalid_grant", "unknown or used code")
        # A code is spent by its first redemption, good or bad.
        issued["used"] = True
        if form["redirect_uri"] != issued["redirect_uri"]:
            raise oauth_failure(400, "invalid_grant", "redirect_uri differs")
        verifier = form["code_verifier"]
        if not VERIFIER.match(verifier) or s256(verifier) != issued["code_challenge"]:
            raise oauth_failure(400, "invalid_grant", "PKCE verification failed")
        identity = issued["identity_id"]
        access_token = state.broker.get("access_token") or ("at-" + secrets.token_urlsafe(24))
        # A token set with white space around it (a test knob) is accepted in both forms.
        state.user_tokens[access_token] = identity
        state.user_tokens[access_token.strip()] = identity
        state.users.setdefault(identity, {})
        answer = {
            "access_token": access_token,
            "token_type": "Bearer",
            "expires_in": 3600,
            "refresh_token": "rt-" + secrets.token_urlsafe(24),
            "scope": issued["scope"] or "",
        }
    return json_response(answer)


def register(router):
    router.add("GET", "/oauth/authorize", authorize)
    router.add("POST", "/oauth/token", token)
