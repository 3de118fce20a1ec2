#!/usr/bin/env python3
"""A loopback HTTPS server for the updater's tests.

    https_server.py <dir> <address> [port]

Makes a throw-away CA and a certificate for <address> and "localhost" with
openssl in <dir>, serves <dir>/www, and prints "PORT <n>" once it listens.
Paths:
  /files/<name>               the file, with Content-Length (also /vantrel-laser/<name>)
  /nolength/<name>            the file, no Content-Length (ends by closing)
  /truncate/<n>/<name>        Content-Length of the whole file, then n bytes and close
  /slow/<ms>/<name>           the file in 8 KiB pieces, <ms> apart
  /redirect?<url>             302 to <url>
Runs until its standard input closes.
"""
import http.server
import os
import ssl
import subprocess
import sys
import threading
import time


def make_certs(d, address):
    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=d, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=qvl test CA", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=localhost")
    with open(os.path.join(d, "ext.cnf"), "w") as f:
        f.write(f"subjectAltName=DNS:localhost,IP:{address}\nextendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
        "-out", "server.pem", "-days", "2", "-extfile", "ext.cnf")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def body_of(self, name):
        path = os.path.join(self.server.www, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def do_GET(self):
        parts = self.path.split("/")
        try:
            if self.path.startswith("/redirect?"):
                self.send_response(302)
                self.send_header("Location", self.path.split("?", 1)[1])
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            if parts[1] in ("files", "vantrel-laser"):
                body = self.body_of(parts[2])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                return
            if parts[1] == "nolength":
                body = self.body_of(parts[2])
                self.send_response(200)
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(body)
                self.close_connection = True
                return
            if parts[1] == "slow":
                body = self.body_of(parts[3])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                for at in range(0, len(body), 8192):
                    self.wfile.write(body[at:at + 8192])
                    self.wfile.flush()
                    time.sleep(int(parts[2]) / 1000)
                return
            if parts[1] == "truncate":
                body = self.body_of(parts[3])
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body[: int(parts[2])])
                self.wfile.flush()
                self.close_connection = True
                return
        except (OSError, IndexError, ValueError):
            pass
        self.send_response(404)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # a client that hangs up early is part of the tests


def main():
    d, address = sys.argv[1], sys.argv[2]
    port = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    make_certs(d, address)
    server = Server((address, port), Handler)
    server.www = os.path.join(d, "www")
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(d, "server.pem"), os.path.join(d, "server.key"))
    server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"PORT {server.server_address[1]}", flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
