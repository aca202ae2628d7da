#!/usr/bin/python3
"""A verifying S3 endpoint for the tests, on 127.0.0.1.

Every PUT is checked the way the service checks it: the path is canonicalised as S3 does
(each segment decoded, then re-encoded), botocore's own SigV4 signer recomputes the
signature over the headers the request says it signed, and x-amz-content-sha256 must be
the SHA-256 of the body. A good request is stored (200), a bad one gets 403 with an S3
XML error. GET returns a stored object. Prints "PORT <n>" once listening; writes one JSON
line per request to --log.

  s3_verify_server.py --store DIR --log FILE [--bucket B] [--region R]
                      [--access-key K] [--secret S] [--fail KEY=STATUS ...]
"""
import argparse
import hashlib
import json
import os
import sys
import tempfile
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import quote, unquote_to_bytes, urlsplit

from botocore.auth import S3SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials

args = None
log_lock = threading.Lock()


def s3_error(code, message):
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        f"<Error><Code>{code}</Code><Message>{message}</Message></Error>"
    ).encode()


def canonical_path(raw_path):
    return "/".join(quote(unquote_to_bytes(s), safe="-_.~") for s in raw_path.split("/"))


def object_key(raw_path):
    segments = [unquote_to_bytes(s).decode("utf-8", "replace") for s in raw_path.split("/")[1:]]
    if args.bucket is not None and segments and segments[0] == args.bucket:
        segments = segments[1:]
    return "/".join(segments)


def object_file(key):
    return os.path.join(args.store, hashlib.sha256(key.encode()).hexdigest())


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    def record(self, status, key, reason=""):
        entry = {"method": self.command, "path": self.path, "status": status, "key": key, "reason": reason,
                 "host": self.headers.get("Host", "")}
        with log_lock, open(args.log, "a") as f:
            f.write(json.dumps(entry) + "\n")

    def answer(self, status, body=b"", content_type="application/xml"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def verify(self, raw_path, query, body_hash):
        auth = self.headers.get("Authorization", "")
        if not auth.startswith("AWS4-HMAC-SHA256 "):
            return "no SigV4 authorization"
        fields = dict(part.strip().split("=", 1) for part in auth[len("AWS4-HMAC-SHA256 "):].split(","))
        access_key, date, region, service, terminal = fields["Credential"].split("/")
        if access_key != args.access_key:
            return "unknown access key"
        if (region, service, terminal) != (args.region, "s3", "aws4_request"):
            return "wrong credential scope"
        amz_date = self.headers.get("x-amz-date", "")
        if not amz_date.startswith(date):
            return "date does not match the scope"
        if self.headers.get("x-amz-content-sha256") != body_hash:
            return "XAmzContentSHA256Mismatch"
        signed = fields["SignedHeaders"].split(";")
        headers = {name: self.headers.get(name, "") for name in signed}
        url = "http://" + self.headers.get("Host", "") + canonical_path(raw_path) + ("?" + query if query else "")
        request = AWSRequest(method=self.command, url=url, headers=headers)
        request.context["timestamp"] = amz_date
        signer = S3SigV4Auth(Credentials(args.access_key, args.secret), "s3", args.region)
        canonical = signer.canonical_request(request)
        expected = signer.signature(signer.string_to_sign(request, canonical), request)
        if expected != fields["Signature"]:
            return "SignatureDoesNotMatch"
        return None

    def do_PUT(self):
        parts = urlsplit(self.path)
        key = object_key(parts.path)
        length = int(self.headers.get("Content-Length", "0"))
        digest = hashlib.sha256()
        fd, temp = tempfile.mkstemp(dir=args.store)
        with os.fdopen(fd, "wb") as out:
            while length > 0:
                chunk = self.rfile.read(min(length, 1 << 20))
                if not chunk:
                    break
                length -= len(chunk)
                digest.update(chunk)
                out.write(chunk)
        if key in args.fail:
            os.unlink(temp)
            self.record(args.fail[key], key, "failure on request")
            return self.answer(args.fail[key], s3_error("InternalError", "We encountered an internal error."))
        reason = self.verify(parts.path, parts.query, digest.hexdigest())
        if reason:
            os.unlink(temp)
            self.record(403, key, reason)
            return self.answer(403, s3_error("SignatureDoesNotMatch" if "Signature" in reason else "AccessDenied", reason))
        os.replace(temp, object_file(key))
        self.record(200, key)
        self.answer(200)

    def do_GET(self):
        key = object_key(urlsplit(self.path).path)
        try:
            with open(object_file(key), "rb") as f:
                body = f.read()
        except FileNotFoundError:
            self.record(404, key)
            return self.answer(404, s3_error("NoSuchKey", "The specified key does not exist."))
        self.record(200, key)
        self.answer(200, body, "application/octet-stream")


def main():
    global args
    parser = argparse.ArgumentParser()
    parser.add_argument("--store", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--bucket")
    parser.add_argument("--region", default="us-east-1")
    parser.add_argument("--access-key", default="AKIDEXAMPLE")
    parser.add_argument("--secret", default="wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY")
    parser.add_argument("--fail", action="append", default=[])
    args = parser.parse_args()
    args.fail = {k: int(v) for k, v in (f.rsplit("=", 1) for f in args.fail)}
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    # The test holds our standard input open; when it ends (the test is gone), so do we.
    threading.Thread(target=lambda: (sys.stdin.buffer.read(), os._exit(0)), daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
