#!/usr/bin/env python3
"""Chromium's Local Network Access prompt, granted by the policy --trust-browsers writes.

A page of a public-looking origin (https://lna.example, which Chromium's --host-resolver-rules
send to this machine's own non-loopback address) calls the agent on 127.0.0.1. Headless
Chromium answers its prompt with Block, so the call fails until the policy grants the site:
without the policy it is blocked, after --trust-browsers (as root, originPolicy = list) it
reaches the agent, after --untrust-browsers it is blocked again and the file is gone.

Chromium reads its policies from /etc/chromium only, so every agent and browser run here gets
a private mount namespace in which that folder is a copy of the machine's: the machine's own
/etc/chromium is never written.

Usage: local_network_test.py AGENT_DIR SOURCE_DIR    (as root)
"""
import http.server
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

AGENT_DIR, SOURCE = Path(sys.argv[1]), Path(sys.argv[2])
HOST = "lna.example"
POLICY = "etc-chromium/policies/managed/nuvarel-local-network.json"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def own_address():
    """An IPv4 address of this machine that is not loopback, so a page there is not local."""
    listed = subprocess.run(["ip", "-4", "-o", "addr", "show", "scope", "global"],
                            capture_output=True, text=True).stdout.split()
    addresses = [listed[i + 1].split("/")[0] for i, word in enumerate(listed) if word == "inet"]
    if not addresses:
        fail("the machine has no IPv4 address other than loopback (ip -4 addr)")
    return addresses[0]


def free_base_port():
    for _ in range(200):
        base = 20000 + int.from_bytes(os.urandom(2), "big") % 30000
        held = []
        try:
            for port in range(base, base + 3):
                held.append(socket.socket())
                held[-1].bind(("127.0.0.1", port))
            return base
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    fail("no three free ports")


class Pages(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *arguments):
        pass

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        self.send_response(204)
        self.end_headers()
        self.server.report = body
        self.server.reported.set()


def main():
    if os.geteuid() != 0:
        fail("run as root: the policy is written by root, in a private mount namespace")
    if not Path("/etc/chromium").is_dir():
        fail("/etc/chromium is missing (chromium, tools/setup.sh)")
    work = Path(tempfile.mkdtemp(prefix="nuvarel-lna-"))
    agent = None
    try:
        shutil.copytree("/etc/chromium", work / "etc-chromium", symlinks=True)
        machine_policies = sorted(Path("/etc/chromium").rglob("*"))
        shutil.copytree(AGENT_DIR, work / "agent", symlinks=True)
        for name in ("home", "run"):
            (work / name).mkdir(mode=0o700)
        address = own_address()
        pages = http.server.ThreadingHTTPServer((address, 0), Pages)
        pages.report, pages.reported = None, threading.Event()
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=" + HOST, "-keyout", work / "page.key", "-out", work / "page.crt",
                        "-days", "2"], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(work / "page.crt", work / "page.key")
        pages.socket = context.wrap_socket(pages.socket, server_side=True)
        os.chdir(SOURCE / "tests/agent/trust")
        threading.Thread(target=pages.serve_forever, daemon=True).start()
        origin = f"https://{HOST}:{pages.server_address[1]}"
        base = free_base_port()
        settings = work / "agent/ZovaPavonet.conf"
        settings.write_text("certificateFile = localhost-cert.der\n"
                            "privateKeyFile = localhost-key.der\n"
                            f"basePort = {base}\noriginPolicy = list\n"
                            f"allowedOrigins = {origin}, null\n")
        environment = {k: v for k, v in os.environ.items()
                       if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        environment.update(HOME=str(work / "home"), XDG_RUNTIME_DIR=str(work / "run"),
                           XDG_CONFIG_HOME=str(work / "home/config"),
                           XDG_DATA_HOME=str(work / "home/data"))

        def private(command):
            """`command` with the copy of /etc/chromium in its place."""
            return ["unshare", "-m", "--propagation", "private", "sh", "-c",
                    'mount --bind "$0" /etc/chromium && exec "$@"', work / "etc-chromium",
                    *command]

        def agent_option(option):
            done = subprocess.run(private([work / "agent/ZovaPavonet", option]),
                                  env=environment, capture_output=True, text=True, timeout=120)
            if done.returncode != 0:
                fail(f"{option}: {done.stdout}{done.stderr}")
            return done.stdout

        runs = 0

        def page_answer():
            nonlocal runs
            runs += 1
            pages.report = None
            pages.reported.clear()
            browser = subprocess.Popen(
                private(["chromium", "--headless", "--disable-gpu", "--no-first-run",
                         "--no-sandbox", "--disable-background-networking",
                         "--disable-component-update", "--disable-sync", "--disable-quic",
                         "--ignore-certificate-errors", f"--user-data-dir={work}/profile-{runs}",
                         f"--host-resolver-rules=MAP {HOST} {address}",
                         f"{origin}/local_network_page.html?port={base}"]),
                env=environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL, start_new_session=True)
            try:
                pages.reported.wait(90)
            finally:
                os.killpg(browser.pid, signal.SIGKILL)
                browser.wait()
            if pages.report is None:
                fail(f"run {runs}: the page did not report")
            return pages.report

        agent = subprocess.Popen([work / "agent/ZovaPavonet", "--headless"], env=environment,
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=open(work / "agent.err", "wb"))

        answer = page_answer()
        if not answer.startswith("blocked"):
            fail("without the policy the page reached the agent: " + answer)

        said = agent_option("--trust-browsers")
        policy = work / POLICY
        if not policy.exists():
            fail("--trust-browsers wrote no policy: " + said)
        written = json.loads(policy.read_text())
        if written != {"LoopbackNetworkAllowedForUrls": [origin]}:
            fail(f"the policy is {written}")
        if policy.stat().st_mode & 0o777 != 0o644:
            fail(f"the policy's mode is {policy.stat().st_mode & 0o777:o}")
        answer = page_answer()
        if not answer.startswith("answer ||0||"):
            fail("with the policy the page did not open a session: " + answer + "\n" +
                 (work / "agent.err").read_text(errors="replace"))

        said = agent_option("--untrust-browsers")
        if policy.exists() or "Removed Chromium's policy" not in said:
            fail("--untrust-browsers left the policy: " + said)
        answer = page_answer()
        if not answer.startswith("blocked"):
            fail("after --untrust-browsers the page reached the agent: " + answer)
        if sorted(Path("/etc/chromium").rglob("*")) != machine_policies:
            fail("the machine's /etc/chromium changed")
        print("blocked without the policy, granted with it, blocked once it was removed")
    finally:
        if agent:
            agent.kill()
            agent.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
