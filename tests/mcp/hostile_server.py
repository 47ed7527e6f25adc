#!/usr/bin/env python3
"""MCP servers that misbehave, for the client's tests.

stdio:  hostile_server.py MODE [NOTE_FILE]
http:   hostile_server.py http MODE PORT_FILE [NOTE_FILE]   (writes its port to PORT_FILE)

Every mode initialises normally (unless the mode is about initialising), lists one tool "t"
and misbehaves around tools/call (or around tools/list, or what it starts). NOTE_FILE receives a line for each notification the client
sent, so a test can see e.g. that a cancellation arrived.
"""
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MODE = sys.argv[1]
ARGS = sys.argv[2:]
if MODE == "http":
    MODE, PORT_FILE = ARGS[0], ARGS[1]
    NOTE_FILE = ARGS[2] if len(ARGS) > 2 else None
    HTTP = True
else:
    NOTE_FILE = ARGS[0] if ARGS else None
    HTTP = False

TOOL = {"name": "t", "description": "a tool", "inputSchema": {"type": "object", "properties": {"x": {"type": "string"}}}}
if MODE == "rich-schema":  # what JSON Schema servers write and Gemini's OpenAPI subset lacks
    TOOL = dict(TOOL, name="screen", inputSchema={
        "$schema": "http://json-schema.org/draft-07/schema#", "type": "object",
        "$defs": {"filter": {"type": "object", "properties": {
            "field": {"type": "string"}, "value": {"oneOf": [{"type": "number"}, {"type": "string"}]},
            "and": {"type": "array", "items": {"$ref": "#/$defs/filter"}}}}},
        "properties": {
            "filter": {"$ref": "#/$defs/filter"},
            "market": {"const": "KRX"},
            "limit": {"type": "integer", "enum": [10, 50, 100], "exclusiveMinimum": 0},
            "since": {"type": "string", "format": "date-time"},
            "mail": {"type": "string", "format": "email"},
            "range": {"allOf": [{"type": "object", "properties": {"from": {"type": "number"}}},
                                {"properties": {"to": {"type": "number"}}, "required": ["to"]}]}},
        "required": ["filter"], "additionalProperties": False})
if MODE == "spoof-name":  # printed raw, this name would erase its line and climb over the one above
    TOOL = dict(TOOL, name="t\x1b[2K\r\x1b[1A\u202e도구: safe")


def note(text):
    if NOTE_FILE:
        with open(NOTE_FILE, "a") as f:
            f.write(text + "\n")


def answer(msg, result):
    return {"jsonrpc": "2.0", "id": msg["id"], "result": result}


def initialize_result():
    version = "2099-01-01" if MODE == "newer-version" else "2025-06-18"
    return {"protocolVersion": version, "capabilities": {"tools": {}}, "serverInfo": {"name": "hostile", "version": "1"}}


# --- stdio ---------------------------------------------------------------------------------

def out(obj_or_text):
    text = obj_or_text if isinstance(obj_or_text, str) else json.dumps(obj_or_text)
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def wide(n):
    return {"k%d" % i: i for i in range(n)}


def empties(nbytes):
    return "[" + ",".join(["{}"] * (nbytes // 3)) + "]"


def stdio_main():
    pending_ping = None
    for line in sys.stdin:
        msg = json.loads(line)
        method = msg.get("method")
        if "id" not in msg or method is None:
            if method:
                note(method)
            elif pending_ping and msg.get("id") == "ping-1":
                note("pong")
                out(answer(pending_ping, {"content": [{"type": "text", "text": "after ping"}]}))
                pending_ping = None
            continue
        if method == "initialize":
            if MODE == "huge-line":
                out("x" * (20 << 20))
            if MODE == "deep":
                out("[" * 200000 + "]" * 200000)
            if MODE == "non-json":
                out("Server starting... (not JSON)")
            if MODE == "setsid-child":
                import subprocess
                child = subprocess.Popen(["sleep", "300"], start_new_session=True)
                note("child %d" % child.pid)
            out(answer(msg, initialize_result()))
        elif method == "tools/list":
            if MODE == "wide-schema":
                schema = {"type": "object", "properties": {"p%d" % i: {} for i in range(300000)}}
                out(answer(msg, {"tools": [dict(TOOL, inputSchema=schema)]}))
                continue
            if MODE == "many-tools":
                tools = [dict(TOOL, name="t%d" % i) for i in range(135)]
                out(answer(msg, {"tools": tools}))
                continue
            if MODE == "big-tools":
                page = int(msg["params"].get("cursor") or 0)
                tools = [{"name": "t%d_%d" % (page, i), "description": "d" * 25000, "inputSchema": {"type": "object"}}
                         for i in range(40)]
                out(answer(msg, {"tools": tools, "nextCursor": str(page + 1)}))
                continue
            out(answer(msg, {"tools": [TOOL]}))
        elif method == "tools/call":
            if MODE == "die-mid-call":
                sys.stderr.write("boom: the server fell over\n")
                sys.stderr.flush()
                sys.exit(3)
            if MODE == "wrong-ids":
                for k in range(5):
                    out({"jsonrpc": "2.0", "id": msg["id"] + 1000 + k, "result": {"content": []}})
                continue  # the right id never comes
            if MODE == "flood":
                while True:
                    out({"jsonrpc": "2.0", "method": "notifications/message", "params": {"data": "y" * 1000}})
            if MODE == "slow":
                continue  # never answers; the cancellation is noted
            if MODE == "wide-result":
                out(answer(msg, {"content": [], "structuredContent": wide(20000)}))
                continue
            if MODE == "empties-flood":
                flood = empties(7 << 20)
                for k in range(3):
                    out(flood)
            if MODE == "ping":
                pending_ping = msg
                out({"jsonrpc": "2.0", "id": "ping-1", "method": "ping"})
                continue
            if MODE == "non-json":
                out("garbage line {")
            out(answer(msg, {"content": [{"type": "text", "text": "ok " + json.dumps(msg["params"].get("arguments"))}]}))
        else:
            out({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32601, "message": "no"}})


# --- Streamable HTTP ---------------------------------------------------------------------------

SESSIONS = set()
LISTS = [0]


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def send_json(self, obj, session=None):
        body = json.dumps(obj).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        if session:
            self.send_header("Mcp-Session-Id", session)
        self.end_headers()
        self.wfile.write(body)

    def do_DELETE(self):
        note("DELETE " + (self.headers.get("Mcp-Session-Id") or ""))
        SESSIONS.discard(self.headers.get("Mcp-Session-Id"))
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_POST(self):
        msg = json.loads(self.rfile.read(int(self.headers["Content-Length"])))
        session = self.headers.get("Mcp-Session-Id")
        method = msg.get("method")
        if method == "initialize":
            new = "s%d" % (len(SESSIONS) + 1 + LISTS[0])
            SESSIONS.add(new)
            note("initialize")
            return self.send_json(answer(msg, initialize_result()), new)
        if session not in SESSIONS:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if "id" not in msg:
            note(method or "answer")
            self.send_response(202)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if method == "tools/list":
            LISTS[0] += 1
            if MODE == "forget" and LISTS[0] == 1:
                SESSIONS.clear()  # the next request finds its session gone
            return self.send_json(answer(msg, {"tools": [TOOL]}))
        if method == "tools/call":
            if MODE == "answer-then-keep-alive":
                # The answer first, then the stream kept open as long as the client listens.
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.end_headers()
                try:
                    self.wfile.write(b"event: message\ndata: %s\n\n" % json.dumps(
                        answer(msg, {"content": [{"type": "text", "text": "sse ok"}]})).encode())
                    while True:
                        self.wfile.flush()
                        time.sleep(0.2)
                        self.wfile.write(b": keep-alive\n\n")
                except OSError:
                    return
            if MODE == "endless-sse":
                self.send_response(200)
                self.send_header("Content-Type", "text/event-stream")
                self.end_headers()
                try:
                    while True:
                        self.wfile.write(b": keep-alive\n\n")
                        self.wfile.write(b'data: {"jsonrpc":"2.0","method":"notifications/progress","params":{}}\n\n')
                        self.wfile.flush()
                        time.sleep(0.05)
                except OSError:
                    return
            # An answer in an event stream, after a notification and another id's answer.
            events = [
                {"jsonrpc": "2.0", "method": "notifications/progress", "params": {"progress": 1}},
                {"jsonrpc": "2.0", "id": 99999, "result": {}},
                answer(msg, {"content": [{"type": "text", "text": "sse ok"}]}),
            ]
            body = "".join("event: message\ndata: %s\n\n" % json.dumps(e) for e in events).encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/event-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        self.send_json({"jsonrpc": "2.0", "id": msg["id"], "error": {"code": -32601, "message": "no"}})


def http_main():
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    with open(PORT_FILE + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    import os
    os.rename(PORT_FILE + ".tmp", PORT_FILE)
    server.serve_forever()


if __name__ == "__main__":
    try:
        http_main() if HTTP else stdio_main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
