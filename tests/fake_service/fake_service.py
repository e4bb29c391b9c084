#!/usr/bin/python3
"""Fake of the service and its OAuth broker for end-to-end tests.

Listens on 127.0.0.1 only, at a port the system picks (or --port), and prints
"PORT <n>" as its first line on standard output once it accepts connections.
See README.md for the control interface.
"""

import argparse
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from fakesvc import server  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--tls-dir", help="serve HTTPS with a new self-signed certificate for "
                        "127.0.0.1, written to DIR/cert.pem (key in DIR/key.pem)")
    parser.add_argument("--watch-stdin", action="store_true",
                        help="exit when standard input reaches end of file (parent gone)")
    parser.add_argument("--seed", metavar="FILE",
                        help="start with the state sections of this JSON file (as "
                        "POST /__control/seed takes them)")
    args = parser.parse_args()

    sections = None
    if args.seed:
        try:
            with open(args.seed, encoding="utf-8") as f:
                sections = json.load(f)
            if not isinstance(sections, dict):
                raise ValueError("the seed must be a JSON object")
        except (OSError, ValueError) as e:
            parser.error("--seed %s: %s" % (args.seed, e))
    httpd = server.make_server(args.port, args.tls_dir)
    if sections is not None:
        try:
            httpd.state.seed(sections)
        except ValueError as e:
            parser.error("--seed %s: %s" % (args.seed, e))
    if args.watch_stdin:
        def watch():
            try:
                while sys.stdin.buffer.read(4096):
                    pass
            finally:
                os._exit(0)
        threading.Thread(target=watch, daemon=True).start()

    sys.stdout.write("PORT %d\n" % httpd.server_address[1])
    sys.stdout.flush()
    try:
        httpd.serve_forever(poll_interval=0.2)
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
