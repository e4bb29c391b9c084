"""The HTTP skeleton: one threaded server on 127.0.0.1 dispatching to the API modules.

To add an area, write a module with register(router) and list it in MODULES.
"""

import http.server
import os
import ssl
import time

from . import account, broker, connect, control, device_plane, enrollment, grants, user_plane
from .http import HttpFailure, Request, Router, dumps, Response
from .state import State

MODULES = (control, user_plane, device_plane, broker, enrollment, grants, account, connect)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "fake-service"

    def log_message(self, format, *args):  # keep standard error quiet
        pass

    def _read_body(self):
        if "chunked" in (self.headers.get("Transfer-Encoding") or "").lower():
            chunks = []
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return b"".join(chunks)
                chunks.append(self.rfile.read(size))
                self.rfile.readline()
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length) if length > 0 else b""

    def _dispatch(self):
        state = self.server.state
        req = Request(self.command, self.path, list(self.headers.items()), self._read_body())
        is_control = req.path.startswith("/__control/")
        if not is_control:
            with state.lock:
                state.requests.append(req.record())
            forced = control.take_forced(state, req)
            if forced is not None:
                return self._send(forced)
        handler, params = self.server.router.route(req.method, req.path)
        if handler is None:
            if params:
                return self._send(Response(405, dumps({"error": "method_not_allowed"})))
            return self._send(Response(404, dumps({"error": "not_found", "path": req.path})))
        req.params = params
        try:
            resp = handler(req, state)
        except HttpFailure as failure:
            resp = Response(failure.status, dumps(failure.body))
        return self._send(resp)

    def _send(self, resp):
        if resp.delay_ms:
            time.sleep(resp.delay_ms / 1000.0)
        try:
            self.send_response(resp.status)
            names = {k.lower() for k, _ in resp.headers}
            if "content-type" not in names and resp.content_type:
                self.send_header("Content-Type", resp.content_type)
            for name, value in resp.headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(resp.body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(resp.body)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_PATCH = do_DELETE = do_HEAD = do_OPTIONS = _dispatch


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_server(port, tls_dir=None):
    httpd = Server(("127.0.0.1", port), Handler)
    httpd.state = State()
    httpd.router = Router()
    for module in MODULES:
        module.register(httpd.router)
    if tls_dir:
        from . import tls
        cert, key = tls.write_self_signed(tls_dir)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        httpd.socket = context.wrap_socket(httpd.socket, server_side=True)
    return httpd
