#!/usr/bin/env python3
"""A model on 127.0.0.1 in OpenAI's chat completions form, for the Windows program's end-to-end run
under Wine. Its answers show what it was given, so the run can check that the question, an
attachment's text and a command's output arrived intact:

- with tools offered and no tool result yet: one call of execute_cmd with the command in
  $FAKE_COMMAND;
- otherwise: "답: " and the last user message's text, then "| 도구: " and the last tool result,
  when there is one.

Streams (Server-Sent Events) when the request asks for one. Prints its port on standard output
and keeps a log of the requests in $FAKE_LOG."""
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def text_of(content):
    if isinstance(content, str):
        return content
    if isinstance(content, list):
        return "\n".join(p.get("text", "") for p in content if isinstance(p, dict))
    return ""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        body = json.loads(self.rfile.read(int(self.headers.get("Content-Length", 0))) or b"{}")
        if os.environ.get("FAKE_LOG"):
            with open(os.environ["FAKE_LOG"], "a", encoding="utf-8") as log:
                log.write(json.dumps(body, ensure_ascii=False) + "\n")
        messages = body.get("messages", [])
        tool_results = [m for m in messages if m.get("role") == "tool"]
        last_user = next((m for m in reversed(messages) if m.get("role") == "user"), {})
        if body.get("tools") and not tool_results:
            message = {"role": "assistant", "content": None, "tool_calls": [{
                "id": "call_1", "type": "function",
                "function": {"name": "execute_cmd",
                             "arguments": json.dumps({"command": os.environ.get("FAKE_COMMAND", "echo hi")})}}]}
            finish = "tool_calls"
        else:
            text = "답: " + text_of(last_user.get("content"))
            if tool_results:
                text += " | 도구: " + text_of(tool_results[-1].get("content")).strip()
            message = {"role": "assistant", "content": text}
            finish = "stop"
        usage = {"prompt_tokens": 10, "completion_tokens": 5, "total_tokens": 15}
        if body.get("stream"):
            delta = dict(message)
            if "tool_calls" in delta:
                delta["tool_calls"] = [dict(delta["tool_calls"][0], index=0)]
            chunks = [{"choices": [{"index": 0, "delta": delta, "finish_reason": None}]},
                      {"choices": [{"index": 0, "delta": {}, "finish_reason": finish}], "usage": usage}]
            out = b"".join(b"data: " + json.dumps(c, ensure_ascii=False).encode() + b"\n\n" for c in chunks)
            out += b"data: [DONE]\n\n"
            content_type = "text/event-stream"
        else:
            out = json.dumps({"id": "x", "object": "chat.completion", "model": body.get("model", ""),
                              "choices": [{"index": 0, "message": message, "finish_reason": finish}],
                              "usage": usage}, ensure_ascii=False).encode()
            content_type = "application/json"
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(out)))
        self.end_headers()
        self.wfile.write(out)


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
