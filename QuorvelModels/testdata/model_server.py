#!/usr/bin/env python3
"""Test-only HTTPS file server for the model download tests.

Usage: model_server.py <files folder> <cert.pem> <key.pem> <request log>
Prints "PORT <n>" once listening on 127.0.0.1. Each request is appended to the log as one JSON line
{"path", "range", "count"} before it is answered. Lines on standard input steer it:
"release <key>" lets requests held under that key go on; end of input stops the server.

The query string of a request chooses a misbehaviour, active for the first `times` requests of that exact
path and query (all of them when `times` is absent):
  status=N            answer with status N and no body
  redirect=URL        answer 302 to URL
  cut=N               send the head as usual, then only N body bytes, then close the connection
  hold=KEY            send the head and N=`after` body bytes (default 0), then wait for "release KEY"
  corrupt=1           flip the last byte of the body
  extra=N             append N bytes past the end of the file
  ignore_range=1      answer 200 with the whole file even to a Range request
  range_start=N       claim this start in Content-Range
  nolength=1          send no Content-Length; the end of the body is the end of the connection
"""
import json
import ssl
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

files_root = Path(sys.argv[1])
log_path = sys.argv[4]
counts = {}
holds = {}
state_lock = threading.Lock()


def hold_event(key):
    with state_lock:
        return holds.setdefault(key, threading.Event())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = {k: v[0] for k, v in urllib.parse.parse_qs(parts.query).items()}
        with state_lock:
            count = counts[self.path] = counts.get(self.path, 0) + 1
            with open(log_path, "a") as log:
                log.write(json.dumps({"path": self.path, "range": self.headers.get("Range", ""), "count": count}) + "\n")
        active = count <= int(query.get("times", "1000000"))

        if active and "status" in query:
            self.send_response(int(query["status"]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if active and "redirect" in query:
            self.send_response(302)
            self.send_header("Location", query["redirect"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return

        file = files_root / parts.path.lstrip("/")
        if not file.is_file():
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        data = file.read_bytes()
        if active and "corrupt" in query:
            data = data[:-1] + bytes([data[-1] ^ 1])
        if active and "extra" in query:
            data += b"x" * int(query["extra"])

        start, status = 0, 200
        requested = self.headers.get("Range", "")
        if requested.startswith("bytes=") and requested.endswith("-") and not (active and "ignore_range" in query):
            start, status = int(requested[6:-1]), 206
        body = data[start:]
        self.send_response(status)
        if status == 206:
            claimed = int(query["range_start"]) if active and "range_start" in query else start
            self.send_header("Content-Range", f"bytes {claimed}-{len(data) - 1}/{len(data)}")
        if active and "nolength" in query:
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()

        if active and "cut" in query:
            self.wfile.write(body[: int(query["cut"])])
            self.wfile.flush()
            self.close_connection = True
            return
        if active and "hold" in query:
            after = int(query.get("after", "0"))
            self.wfile.write(body[:after])
            self.wfile.flush()
            hold_event(query["hold"]).wait()
            body = body[after:]
        self.wfile.write(body)
        self.wfile.flush()


def steer(server):
    for line in sys.stdin:
        words = line.split()
        if len(words) == 2 and words[0] == "release":
            hold_event(words[1]).set()
    for event in list(holds.values()):
        event.set()
    server.shutdown()


class Server(ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # A client that stops a download (a pause, a discard) closes the connection under a held or running
        # answer; that is expected, not a server fault worth a traceback.
        if isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError, ssl.SSLError)):
            return
        super().handle_error(request, client_address)


def main():
    server = Server(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=steer, args=(server,), daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
