#!/usr/bin/env python3
"""A stand-in for the Telegram Bot API or the Zalo bot API on 127.0.0.1, for
end-to-end tests that start the program with its development endpoints.

  bot_service.py --flavor telegram|zalo [--bad-token TOKEN] [--lifetime S]

Prints "READY <port>", then serves:
  POST /bot<token>/getMe, /sendMessage, /getUpdates   as the service does
  POST /control/update  {"text", "chat", "type", "from"}  queues an incoming message
  GET  /control/sent    the messages sent so far: [{"token", "chat_id", "text"}]
A token equal to --bad-token is refused with 401. Long polls wait at most
two seconds. It ends when its standard input closes or after --lifetime s.
"""
import argparse
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--flavor", choices=["telegram", "zalo"], required=True)
    ap.add_argument("--bad-token", default="")
    ap.add_argument("--lifetime", type=float, default=300)
    args = ap.parse_args()
    telegram = args.flavor == "telegram"
    lock = threading.Condition()
    updates = []  # (update_id, message dict)
    sent = []

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *a):
            pass

        def reply(self, status, doc):
            body = json.dumps(doc).encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            if self.path == "/control/sent":
                with lock:
                    return self.reply(200, list(sent))
            self.reply(404, {"ok": False, "error_code": 404, "description": "Not Found"})

        def do_POST(self):
            n = int(self.headers.get("Content-Length", "0"))
            try:
                req = json.loads(self.rfile.read(n) or b"{}")
            except ValueError:
                return self.reply(400, {"ok": False, "error_code": 400, "description": "Bad Request"})
            if self.path == "/control/update":
                with lock:
                    uid = len(updates) + 1
                    chat = req.get("chat", "1")
                    if telegram:
                        msg = {"text": req.get("text", ""), "from": {"first_name": req.get("from", "")},
                               "chat": {"id": int(chat), "type": req.get("type", "private")}}
                    else:
                        msg = {"text": req.get("text", ""), "from": {"display_name": req.get("from", "")},
                               "chat": {"id": str(chat), "chat_type": req.get("type", "PRIVATE")}}
                    updates.append((uid, msg))
                    lock.notify_all()
                return self.reply(200, {"ok": True})
            parts = self.path.split("/")
            if len(parts) != 3 or not parts[1].startswith("bot"):
                return self.reply(404, {"ok": False, "error_code": 404, "description": "Not Found"})
            token, method = parts[1][3:], parts[2]
            if args.bad_token and token == args.bad_token:
                return self.reply(401, {"ok": False, "error_code": 401, "description": "Unauthorized"})
            if method == "getMe":
                result = {"username": "orvane_test_bot"} if telegram else {
                    "account_name": "bot.orvane.test", "display_name": "Orvane Test"}
                return self.reply(200, {"ok": True, "result": result})
            if method == "sendMessage":
                with lock:
                    sent.append({"token": token, "chat_id": req.get("chat_id"), "text": req.get("text")})
                return self.reply(200, {"ok": True, "result": {"message_id": len(sent)}})
            if method == "getUpdates":
                wait = min(float(req.get("timeout", 0) or 0), 2.0)
                offset = int(req.get("offset", 0) or 0) if telegram else 0
                with lock:
                    if telegram:
                        lock.wait_for(lambda: any(u[0] >= offset for u in updates), timeout=wait)
                        # Confirmed updates are forgotten, as the service does.
                        updates[:] = [u for u in updates if u[0] >= offset]
                        result = [{"update_id": u[0], "message": u[1]} for u in updates]
                        return self.reply(200, {"ok": True, "result": result})
                    lock.wait_for(lambda: bool(updates), timeout=wait)
                    if not updates:
                        return self.reply(200, {"ok": False, "error_code": 408, "description": "Request timeout"})
                    uid, msg = updates.pop(0)
                    return self.reply(200, {"ok": True, "result": {"message": msg}})
            self.reply(404, {"ok": False, "error_code": 404, "description": "Not Found"})

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print("READY %d" % server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    done = threading.Event()

    def watch_stdin():
        sys.stdin.read()
        done.set()

    threading.Thread(target=watch_stdin, daemon=True).start()
    done.wait(timeout=args.lifetime)
    server.shutdown()


if __name__ == "__main__":
    main()
