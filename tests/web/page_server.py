#!/usr/bin/env python3
"""Runs a test page in a headless browser and prints what it reported.

Serves ROOT read-only over HTTP on 127.0.0.1 (a free port), opens http://127.0.0.1:PORT/PAGE
in Chromium or Firefox with the profile folder PROFILE, waits until the page POSTs its
report to /report, prints the report, ends the browser and exits (status 1 when no report
came within the time). A page may also POST /note to say it got somewhere; notes are printed
before the report.

Usage: page_server.py run ROOT PAGE chromium|firefox PROFILE [SECONDS]
       page_server.py other TLS_CERT_PEM TLS_KEY_PEM PORT
The second form is another program on PORT: HTTPS with the given certificate, answering
every request with "hello" until it is killed.
"""
import http.server
import os
import signal
import ssl
import subprocess
import sys
import threading


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        self.send_response(204)
        self.end_headers()
        if self.path == "/note":
            self.server.notes.append(body)
        elif self.path == "/report":
            self.server.report = body
            self.server.reported.set()


class OtherProgram(http.server.BaseHTTPRequestHandler):
    def log_message(self, *arguments):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.end_headers()
        self.wfile.write(b"hello")


def browser_command(browser, profile, url):
    if browser == "chromium":
        command = ["/usr/bin/chromium", "--headless", "--disable-gpu", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-quic", "--ignore-certificate-errors",
                   "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # the sandbox cannot run as root
        return command + [url]
    return ["/usr/bin/firefox-esr", "--headless", "--no-remote", "--profile", profile, url]


def run(root, page, browser, profile, seconds):
    os.chdir(root)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.notes, server.report, server.reported = [], None, threading.Event()
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/{page}"
    environment = dict(os.environ, HOME=profile, MOZ_CRASHREPORTER_DISABLE="1")
    process = subprocess.Popen(browser_command(browser, profile, url), env=environment,
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        server.reported.wait(seconds)
    finally:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        server.shutdown()
    for note in server.notes:
        print("note " + note)
    if server.report is None:
        print("no report from the page within", seconds, "seconds", file=sys.stderr)
        return 1
    print(server.report)
    return 0


def other(certificate, key, port):
    server = http.server.HTTPServer(("127.0.0.1", int(port)), OtherProgram)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(certificate, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.serve_forever()


if __name__ == "__main__":
    if sys.argv[1] == "run":
        sys.exit(run(sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5],
                     float(sys.argv[6]) if len(sys.argv) > 6 else 90))
    other(*sys.argv[2:5])
