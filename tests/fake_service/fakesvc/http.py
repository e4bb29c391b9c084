"""Request and response values, and the router that the API modules register with."""

import base64
import json
import re
from urllib.parse import parse_qsl, urlsplit


def dumps(value):
    """Compact JSON text, UTF-8 unescaped, as the service writes its answers."""
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target           # as received: origin-form, or absolute-form via a proxy
        self.headers = headers         # list of (name, value) in arrival order, names as sent
        self.body = body               # bytes
        parts = urlsplit(target)
        self.path = parts.path or "/"
        self.query = parts.query
        self.params = {}               # filled by the router from the path pattern

    def header(self, name):
        """The first header of that name (case-insensitive), or None."""
        lname = name.lower()
        for k, v in self.headers:
            if k.lower() == lname:
                return v
        return None

    def bearer(self):
        """The token of an "authorization: Bearer ..." header, or None."""
        value = self.header("authorization")
        if value is None or not value.startswith("Bearer "):
            return None
        return value[len("Bearer "):]

    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        """The body parsed as JSON; raises HttpFailure(400) when it is not."""
        try:
            return json.loads(self.body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise HttpFailure(400, {"error": "invalid_json", "detail": str(e)})

    def form(self):
        return dict(parse_qsl(self.body.decode("utf-8"), keep_blank_values=True))

    def record(self):
        """What the request log keeps of this request."""
        entry = {
            "method": self.method,
            "target": self.target,
            "path": self.path,
            "query": self.query,
            "headers": [[k, v] for k, v in self.headers],
            "body_b64": base64.b64encode(self.body).decode("ascii"),
        }
        try:
            entry["body"] = self.body.decode("utf-8")
        except UnicodeDecodeError:
            entry["body"] = None
        return entry


class Response:
    def __init__(self, status=200, body=b"", content_type="application/json", headers=None,
                 delay_ms=0):
        self.status = status
        self.body = body if isinstance(body, bytes) else body.encode("utf-8")
        self.content_type = content_type
        self.headers = list(headers or [])
        self.delay_ms = delay_ms


def json_response(value, status=200):
    return Response(status, dumps(value))


class HttpFailure(Exception):
    """Raised by a handler to answer with an error status and a JSON body."""

    def __init__(self, status, body):
        super().__init__(status)
        self.status = status
        self.body = body


def require(condition, status, error, **detail):
    if not condition:
        raise HttpFailure(status, dict({"error": error}, **detail))


class Router:
    """Maps method and path patterns ("/v1/user/devices/{id}") to handlers.

    A handler is called as handler(request, state) with the path parameters in
    request.params and returns a Response.
    """

    def __init__(self):
        self._routes = []

    def add(self, method, pattern, handler):
        regex = "^" + re.sub(r"\{(\w+)\}", r"(?P<\1>[^/]+)", pattern) + "$"
        self._routes.append((method, re.compile(regex), handler))

    def route(self, method, path):
        """(handler, params), or (None, allowed) when the path is known for other methods."""
        allowed = []
        for m, regex, handler in self._routes:
            match = regex.match(path)
            if match:
                if m == method:
                    return handler, match.groupdict()
                allowed.append(m)
        return None, allowed
