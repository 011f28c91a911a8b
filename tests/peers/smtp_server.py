#!/usr/bin/env python3
"""A real SMTP server (aiosmtpd) on 127.0.0.1 for tests of the mail sender.

Prints "READY <port>" once it listens, then one line "MESSAGE <json>" per
message received, with what Python's own e-mail parser makes of it. It ends
when its standard input closes or after --lifetime seconds.
"""
import argparse
import asyncio
import email
import email.policy
import json
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--mode", choices=["plain", "starttls", "implicit"], default="starttls")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--user")
    ap.add_argument("--password")
    ap.add_argument("--exclude", action="append", default=[])
    ap.add_argument("--lifetime", type=float, default=120)
    # Refusals at the steps after the sign-in: the reply to MAIL FROM, a
    # recipient to refuse, the verdict on the message.
    ap.add_argument("--refuse-mail")
    ap.add_argument("--refuse-rcpt")
    ap.add_argument("--refuse-data")
    args = ap.parse_args()
    # Sign-in without TLS is what the plain mode is for.
    warnings.simplefilter("ignore")

    ctx = None
    if args.mode != "plain":
        ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        ctx.load_cert_chain(args.cert, args.key)

    mechanisms = {}

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == args.user
              and auth_data.password.decode() == args.password)
        if ok:
            mechanisms[id(session)] = mechanism
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_MAIL(self, server, session, envelope, address, mail_options):
            if args.refuse_mail:
                return args.refuse_mail
            envelope.mail_from = address
            envelope.mail_options.extend(mail_options)
            return "250 OK"

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address == args.refuse_rcpt:
                return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
            envelope.rcpt_tos.append(address)
            envelope.rcpt_options.extend(rcpt_options)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            if args.refuse_data:
                return args.refuse_data
            msg = email.message_from_bytes(envelope.original_content, policy=email.policy.default)
            sender = msg["from"].addresses[0]
            tls = server.transport.get_extra_info("ssl_object") is not None or session.ssl is not None
            out = {
                "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos,
                "mechanism": mechanisms.get(id(session), ""),
                "tls": tls,
                "subject": str(msg["subject"]),
                "from_name": sender.display_name,
                "from_addr": sender.addr_spec,
                "to": [a.addr_spec for a in msg["to"].addresses],
                "body": msg.get_content(),
                "headers": [[k, v] for k, v in msg.raw_items()],
                "raw": envelope.original_content.decode("utf-8", "replace"),
            }
            print("MESSAGE " + json.dumps(out), flush=True)
            return "250 OK"

    class Server(SMTP):
        # The prompts most mail servers send, rather than aiosmtpd's own.
        AuthLoginUsernameChallenge = "Username:"
        AuthLoginPasswordChallenge = "Password:"

    def factory():
        return Server(
            Handler(),
            hostname="test.local",
            tls_context=ctx if args.mode == "starttls" else None,
            require_starttls=args.mode == "starttls",
            authenticator=authenticator if args.user else None,
            auth_required=bool(args.user),
            auth_require_tls=args.mode == "starttls",
            auth_exclude_mechanism=args.exclude,
        )

    async def serve():
        loop = asyncio.get_running_loop()
        server = await loop.create_server(factory, "127.0.0.1", 0, ssl=ctx if args.mode == "implicit" else None)
        print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
        stop = loop.create_future()
        loop.add_reader(sys.stdin.fileno(), lambda: stop.done() or stop.set_result(None))
        loop.call_later(args.lifetime, lambda: stop.done() or stop.set_result(None))
        await stop
        server.close()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
