#!/usr/bin/env python3
"""Test-only HTTPS model hub for the model hub tests and benchmarks.

Usage: hub_server.py <repositories folder> <cert.pem> <key.pem>
Prints "PORT <n>" once listening on 127.0.0.1; ends when standard input closes.

Repositories are folders <root>/<owner>/<name>/<revision>/... and are served as the hub does:
  GET /api/models/<owner>/<name>/tree/<revision>[/<path>]   one folder, paged with "Link: <...>; rel="next""
  GET /<owner>/<name>/resolve/<revision>/<path>              the file, with ETag, Range/If-Range, 206 and 416
Files whose name ends in ".bin" are listed with an "lfs" SHA-256; all carry their git blob id as "oid".

Control (the tests steer the hub between requests):
  GET /_control?set=<JSON>   replaces the settings: {"page_size": n, "rules": {"<request path>": [rule, ...]}}
                             and clears the request log
  GET /_log                  the requests so far: [{"path", "range", "if_range", "authorization"}]
Each request to a path with rules takes the next rule of its list; when the list is spent it is served
normally. A rule is an object of any of:
  status, retry_after, body  answer with this status (and Retry-After, and body)
  content_type               this Content-Type on a normal answer
  body                       (with no status) answer 200 with this body
  cut                        send the head, then this many body bytes, then close the connection
  stall, after               send the head and `after` bytes, then wait `stall` seconds, then close
  extra                      append this many bytes past the end of the file (a wrong size)
  scramble                   serve other bytes of the right size (the file reversed)
  ignore_range               answer 200 with the whole file even to a Range request
  range_start                claim this first byte in Content-Range
  weak_etag, last_modified   a weak ETag, and this Last-Modified
  link                       (listings) this Link header instead of the computed one
"""
import hashlib
import json
import os
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

root = Path(sys.argv[1])
state_lock = threading.Lock()
settings = {"page_size": 1000, "rules": {}}
request_log = []
digests = {}


def digest(file):
    stat = file.stat()
    key = (str(file), stat.st_size, stat.st_mtime_ns)
    with state_lock:
        if key in digests:
            return digests[key]
    sha256 = hashlib.sha256()
    sha1 = hashlib.sha1()
    sha1.update(b"blob %d\0" % stat.st_size)
    with open(file, "rb") as stream:
        while True:
            chunk = stream.read(1 << 20)
            if not chunk:
                break
            sha256.update(chunk)
            sha1.update(chunk)
    result = (sha256.hexdigest(), sha1.hexdigest())
    with state_lock:
        digests[key] = result
    return result


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True  # heads and bodies are separate writes: no 40 ms delayed-ACK stalls

    def log_message(self, *args):
        pass

    def next_rule(self, path):
        with state_lock:
            rules = settings["rules"].get(path)
            if rules:
                return rules.pop(0)
        return {}

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(parts.path)
        if path == "/_control":
            query = urllib.parse.parse_qs(parts.query)
            new = json.loads(query["set"][0])
            with state_lock:
                settings["page_size"] = new.get("page_size", 1000)
                settings["rules"] = new.get("rules", {})
                request_log.clear()
            return self.answer(200, b"{}", [("Content-Type", "application/json")])
        if path == "/_log":
            with state_lock:
                body = json.dumps(request_log).encode()
            return self.answer(200, body, [("Content-Type", "application/json")])
        with state_lock:
            request_log.append({"path": path, "query": parts.query, "range": self.headers.get("Range", ""),
                                "if_range": self.headers.get("If-Range", ""),
                                "authorization": self.headers.get("Authorization")})
        rule = self.next_rule(path)
        if "status" in rule:
            headers = [("Retry-After", rule["retry_after"])] if "retry_after" in rule else []
            return self.answer(rule["status"], rule.get("body", "").encode(), headers)
        if "body" in rule:
            return self.answer(200, rule["body"].encode(), [("Content-Type", rule.get("content_type", "text/plain"))])
        segments = path.split("/")
        if len(segments) >= 6 and segments[1] == "api" and segments[2] == "models" and segments[5] == "tree":
            return self.listing(segments, parts.query, rule)
        if len(segments) >= 6 and segments[3] == "resolve":
            return self.resolve(segments, rule)
        return self.answer(404, b"not found")

    def listing(self, segments, query, rule):
        owner, name, revision = segments[3], segments[4], segments[6] if len(segments) > 6 else ""
        folder_path = "/".join(segments[7:])
        base = root / owner / name / revision
        folder = base / folder_path if folder_path else base
        if not folder.is_dir():
            return self.answer(404, b'{"error":"Entry not found"}', [("Content-Type", "application/json")])
        entries = []
        for child in sorted(folder.iterdir(), key=lambda p: p.name):
            relative = child.relative_to(base).as_posix()
            if child.is_dir():
                entries.append({"type": "directory", "path": relative, "oid": "0" * 40, "size": 0})
            else:
                sha256, sha1 = digest(child)
                entry = {"type": "file", "path": relative, "size": child.stat().st_size, "oid": sha1}
                if child.name.endswith(".bin"):
                    entry["lfs"] = {"oid": sha256, "size": child.stat().st_size}
                entries.append(entry)
        with state_lock:
            page_size = settings["page_size"]
        start = int(urllib.parse.parse_qs(query).get("cursor", ["0"])[0])
        page = entries[start:start + page_size]
        headers = [("Content-Type", "application/json")]
        if "link" in rule:
            headers.append(("Link", rule["link"]))
        elif start + page_size < len(entries):
            host = self.headers.get("Host")
            target = "https://%s%s?cursor=%d" % (host, urllib.parse.quote("/".join(segments)), start + page_size)
            headers.append(("Link", '<%s>; rel="next"' % target))
        self.answer(200, json.dumps(page).encode(), headers)

    def resolve(self, segments, rule):
        owner, name, revision = segments[1], segments[2], segments[4]
        file = root / owner / name / revision / "/".join(segments[5:])
        if not file.is_file():
            return self.answer(404, b"Entry not found")
        size = file.stat().st_size
        sha256, _ = digest(file)
        etag = ('W/"%s"' if rule.get("weak_etag") else '"%s"') % sha256
        start, status = 0, 200
        requested = self.headers.get("Range", "")
        if requested.startswith("bytes=") and not rule.get("ignore_range"):
            if self.headers.get("If-Range", etag) == etag:
                start = int(requested[6:].split("-")[0])
                if start >= size:
                    return self.answer(416, b"", [("Content-Range", "bytes */%d" % size)])
                status = 206
        extra = int(rule.get("extra", 0))
        length = size - start + extra
        self.send_response(status)
        self.send_header("Content-Type", rule.get("content_type", "application/octet-stream"))
        self.send_header("ETag", etag)
        if "last_modified" in rule:
            self.send_header("Last-Modified", rule["last_modified"])
        if status == 206:
            claimed = int(rule.get("range_start", start))
            self.send_header("Content-Range", "bytes %d-%d/%d" % (claimed, size - 1, size))
        self.send_header("Content-Length", str(length))
        self.end_headers()
        limit = length
        if "cut" in rule:
            limit = min(limit, int(rule["cut"]))
        if "stall" in rule:
            limit = min(limit, int(rule.get("after", 0)))
        sent = 0
        if rule.get("scramble"):
            data = file.read_bytes()[::-1][start:start + limit]
            self.wfile.write(data)
            sent = len(data)
        with open(file, "rb") as stream:
            stream.seek(start + sent)
            while sent < limit:
                chunk = stream.read(min(1 << 20, limit - sent))
                if not chunk:
                    chunk = b"x" * (limit - sent)
                self.wfile.write(chunk)
                sent += len(chunk)
        if "stall" in rule:
            self.wfile.flush()
            time.sleep(float(rule["stall"]))
        if sent < length:
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class Server(ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 64


server = Server(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[2], sys.argv[3])
server.socket = context.wrap_socket(server.socket, server_side=True)
print("PORT %d" % server.server_address[1], flush=True)
threading.Thread(target=server.serve_forever, daemon=True).start()
sys.stdin.read()
os._exit(0)
