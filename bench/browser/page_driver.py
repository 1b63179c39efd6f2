#!/usr/bin/env python3
"""Opens a page in headless Chromium and prints, as JSON, what one expression evaluated in
it resolves to. Chromium is driven over its DevTools pipe, so the page runs on real time
(no virtual time budget) and the driver waits exactly as long as the page works.

Usage: page_driver.py CHROMIUM PROFILE_DIR URL EXPRESSION
"""
import json
import os
import subprocess
import sys
import time


class DevToolsPipe:
    def __init__(self, chromium, profile, url):
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()

        def wire_pipes():
            # The DevTools pipe is file descriptors 3 (commands) and 4 (replies).
            commands, replies = os.dup(to_browser_read), os.dup(from_browser_write)
            os.dup2(commands, 3)
            os.dup2(replies, 4)

        arguments = [chromium, "--headless", "--remote-debugging-pipe", "--disable-gpu",
                     "--no-first-run", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--disable-quic",
                     "--ignore-certificate-errors", "--user-data-dir=" + profile,
                     # the page loads the page library as a module from file:
                     "--allow-file-access-from-files"]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # the sandbox cannot run as root
        self.process = subprocess.Popen(arguments + [url], preexec_fn=wire_pipes,
                                        close_fds=False, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        env=dict(os.environ, HOME=profile))
        os.close(to_browser_read)
        os.close(from_browser_write)
        self.pending = b""
        self.next_id = 0

    def call(self, method, params=None, session=None):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        while True:
            while b"\0" not in self.pending:
                block = os.read(self.from_browser, 65536)
                if not block:
                    raise RuntimeError("chromium ended")
                self.pending += block
            text, self.pending = self.pending.split(b"\0", 1)
            reply = json.loads(text)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def close(self):
        try:
            self.call("Browser.close")
        except RuntimeError:
            pass
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()


def main():
    chromium, profile, url, expression = sys.argv[1:5]
    browser = DevToolsPipe(chromium, profile, url)
    try:
        deadline = time.monotonic() + 60
        while True:
            pages = [t for t in browser.call("Target.getTargets")["targetInfos"]
                     if t["type"] == "page" and t["url"] == url]
            if pages or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        if not pages:
            raise RuntimeError("the page did not open")
        session = browser.call("Target.attachToTarget",
                               {"targetId": pages[0]["targetId"], "flatten": True})["sessionId"]
        # Until the page's script has run, the expression names nothing yet.
        while True:
            result = browser.call("Runtime.evaluate",
                                  {"expression": expression, "awaitPromise": True,
                                   "returnByValue": True}, session)
            if "exceptionDetails" not in result:
                break
            if time.monotonic() > deadline:
                raise RuntimeError(result["exceptionDetails"].get("text", "exception"))
            time.sleep(0.05)
        print(json.dumps(result["result"].get("value")))
    finally:
        browser.close()


if __name__ == "__main__":
    main()
