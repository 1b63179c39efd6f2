// What a page gets from nuvarel.js when it passes nothing: the agent's address and ports, the
// wait for a port that never answers, and the texts each failure brings. The expected values
// are the ones docs/api.md and README.md give a page's author, written out here.
// Run: node --test tests/web/nuvarel_defaults_test.mjs

import assert from "node:assert/strict";
import test from "node:test";

import { failure } from "./failure.mjs";

// The scripted network: `answers` maps an agent's address (its query, if any, as "?") to the
// body it gives; other addresses refuse the connection, or, with `silent`, never answer (the
// request ends only when the page aborts it). Every request is kept in `sent`.
let answers = {};
let silent = false;
const sent = [];
globalThis.fetch = (url, options = {}) => {
  sent.push({ url: String(url), cache: options.cache });
  const address = new URL(url);
  const body = answers[address.origin + "/" + (address.search ? "?" : "")];
  if (body !== undefined) return Promise.resolve({ text: async () => body });
  if (!silent) return Promise.reject(new TypeError("Failed to fetch"));
  return new Promise((resolve, reject) => {
    options.signal?.addEventListener("abort", () => reject(new DOMException("aborted")));
  });
};

const { connect, open, ports, maxQueryBytes } = await import("../../web/nuvarel.js");

const kProbe = "||-1||CGI content error||";

const settle = () => new Promise((resolve) => setImmediate(resolve));

test("the ports and the request bound a page relies on", () => {
  // docs/api.md: 44312, then 44313 and 44314; more than 61440 bytes of query is too long.
  assert.deepEqual(ports, [44312, 44313, 44314]);
  assert.equal(maxQueryBytes, 61440);
});

test("connect() without options asks https://127.0.0.1 on 44312, 44313, 44314 in turn", async () => {
  answers = {};
  sent.length = 0;
  const error = await failure(connect());
  assert.deepEqual(sent.map((r) => [r.url, r.cache]),
                   [["https://127.0.0.1:44312/", "no-store"],
                    ["https://127.0.0.1:44313/", "no-store"],
                    ["https://127.0.0.1:44314/", "no-store"]]);
  assert.equal(error.kind, "agent-unreachable");
  assert.match(error.message,
               /Tried 44312: no answer; 44313: no answer; 44314: no answer\.$/);

  answers = { "https://127.0.0.1:44313/": kProbe, "https://127.0.0.1:44313/?": "||0||77||" };
  sent.length = 0;
  const session = await open("ZovaPkcs11ATX.dll");
  assert.equal(session.token, "77");
  assert.deepEqual(sent.map((r) => r.url),
                   ["https://127.0.0.1:44312/", "https://127.0.0.1:44313/",
                    "https://127.0.0.1:44313/?InitDLL=ZovaPkcs11ATX.dll"]);
});

test("a port that never answers is left for the next after three seconds", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  silent = true;
  t.after(() => { silent = false; });
  answers = { "https://127.0.0.1:41002/": kProbe };
  sent.length = 0;
  const found = connect({ ports: [41001, 41002] });
  await settle();
  t.mock.timers.tick(2999);
  await settle();
  assert.deepEqual(sent.map((r) => r.url), ["https://127.0.0.1:41001/"]);
  t.mock.timers.tick(1);
  assert.equal((await found).port, 41002);
});

test("each failure kind of the agent carries the advice a page shows", async () => {
  // [the agent's reason, kind, words of the advice docs/api.md gives for it]
  const reasons = [
    ["Origin not allowed", "origin-refused", /allow this site in the agent's Options/],
    ["Too many sessions, try again later", "too-many-sessions", /close other pages/],
    ["Component busy, try again later", "busy", /still working on an earlier call/],
    ["Can't find specified DllToken, stop execute, DllToken", "session-ended",
     /open a new one/],
    ["DllToken timeout, stop execute, DllToken", "session-ended", /idle too long/],
    ["Invalid Function name", "agent", /^GetErrorCode: the agent refused the call: Invalid/],
    ["null", "agent", /^GetErrorCode: the library does not export this function$/],
  ];
  for (const [i, [reason, kind, advice]] of reasons.entries()) {
    const port = 45001 + i;
    const base = "https://127.0.0.1:" + port + "/";
    answers = { [base]: kProbe };
    answers[base + "?"] = "||0||5||";
    const session = await open("ZovaCapiATL.dll", { ports: [port] });
    answers[base + "?"] = "||-1||" + reason + "||";
    const error = await failure(session.GetErrorCode());
    assert.deepEqual([error.kind, error.code, error.detail, error.functionName],
                     [kind, -1, reason, "GetErrorCode"], reason);
    assert.match(error.message, advice, reason);
    if (kind !== "agent") assert.ok(error.message.endsWith("(" + reason + ")"), error.message);
  }
});

test("an unreachable agent's text tells how to start it and how to trust it", async () => {
  answers = {};
  const error = await failure(connect({ ports: [46001], again: true }));
  for (const words of [/No Nuvarel agent answered on 127\.0\.0\.1/, /\/usr\/bin\/nuvarel-agent/,
                       /nuvarel-agent --trust-browsers/, /restart the browser/]) {
    assert.match(error.message, words);
  }
});
