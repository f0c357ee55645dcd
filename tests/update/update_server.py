#!/usr/bin/env python3
"""A small update server for the tests, on 127.0.0.1 and a free port.

Serves the files below --root. Some path prefixes make it misbehave on purpose:
  /status/<code>/...      answers with that status
  /redirect/<n>/<path>    redirects n times, then serves <path>
  /redirect-file/...      redirects to a file:// address
  /truncate/<path>        states one byte more than it sends, then closes
  /stall/<n>              states a large body, sends n bytes, then sends nothing more
  /silent                 reads the request and never answers
  /trickle/<n>            sends a body of n bytes, one byte every 0.3 seconds
A request whose target is a full http:// address is served as a proxy would (from the
same files), so the server is also the test proxy. Every request is appended to
<state>/requests.log as "<PROXY|DIRECT> <path> <user agent>". The port goes into
<state>/port once the server listens. The server ends by itself after --lifetime seconds.
"""
import argparse
import http.server
import os
import ssl
import threading
import time
import urllib.parse


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--lifetime", type=float, default=300)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def log_message(self, *_):
            pass

        def record(self, how, path):
            agent = self.headers.get("User-Agent", "")
            with log_lock, open(os.path.join(args.state, "requests.log"), "a") as log:
                log.write(f"{how} {path} {agent}\n")

        def send_body(self, body, stated=None):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body) if stated is None else stated))
            self.end_headers()
            self.wfile.write(body)

        def read_root(self, path):
            full = os.path.realpath(os.path.join(args.root, path))
            if not full.startswith(os.path.realpath(args.root) + os.sep) or not os.path.isfile(full):
                return None
            with open(full, "rb") as f:
                return f.read()

        def do_GET(self):
            target = self.path
            how = "DIRECT"
            if target.startswith("http://"):
                how = "PROXY"
                target = urllib.parse.urlsplit(target).path
            self.record(how, target)
            parts = target.lstrip("/").split("/")
            if parts[0] == "status" and len(parts) > 1:
                self.send_error(int(parts[1]))
            elif parts[0] == "redirect" and len(parts) > 2:
                left = int(parts[1])
                rest = "/".join(parts[2:])
                self.send_response(302)
                self.send_header("Location", f"/redirect/{left - 1}/{rest}" if left > 0 else f"/{rest}")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif parts[0] == "redirect-file":
                self.send_response(302)
                self.send_header("Location", "file:///etc/hostname")
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif parts[0] == "truncate":
                body = self.read_root("/".join(parts[1:]))
                if body is None:
                    self.send_error(404)
                else:
                    self.send_body(body, len(body) + 1)
            elif parts[0] == "silent":
                time.sleep(min(60, args.lifetime))
            elif parts[0] == "trickle" and len(parts) > 1:
                count = int(parts[1])
                self.send_response(200)
                self.send_header("Content-Length", str(count))
                self.end_headers()
                self.wfile.flush()
                for _ in range(count):
                    time.sleep(0.3)
                    self.wfile.write(b"t")
                    self.wfile.flush()
            elif parts[0] == "stall" and len(parts) > 1:
                self.send_body(b"x" * int(parts[1]), 100_000_000)
                self.wfile.flush()
                time.sleep(min(60, args.lifetime))
            else:
                body = self.read_root("/".join(parts))
                if body is None:
                    self.send_error(404)
                else:
                    self.send_body(body)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Timer(args.lifetime, lambda: os._exit(0)).start()
    port_file = os.path.join(args.state, "port")
    with open(port_file + ".part", "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
