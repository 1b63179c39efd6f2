// nuvarel.js and the demo pages' explanations against a scripted agent: what each call sends,
// and how each component's way of telling a failure becomes a NuvarelError.
// Run: node --test tests/web/nuvarel_unit_test.mjs

import assert from "node:assert/strict";
import test from "node:test";

import { failure } from "./failure.mjs";

const page = new EventTarget();
globalThis.addEventListener = page.addEventListener.bind(page);

// The scripted agent: `answers` maps a port's probe or a query's function to the body (or to
// a function of the query); every request is kept in `sent`.
let answers = {};
const sent = [];
globalThis.fetch = async (url, options = {}) => {
  const address = new URL(url);
  sent.push({ port: address.port, query: address.search.slice(1), keepalive: !!options.keepalive });
  const key = address.search === "" ? "probe " + address.port
      : address.searchParams.get("ExecMethod") ?? "InitDLL";
  const answer = answers[key];
  if (answer === undefined) throw new TypeError("Failed to fetch");
  const body = typeof answer === "function" ? answer(address.searchParams) : answer;
  return { text: async () => body };
};

const { connect, open, NuvarelError, maxQueryBytes } = await import("../../web/nuvarel.js");
const { explain } = await import("../../demo/demo.js");

const kProbe = "||-1||CGI content error||";

function agentOn(port, more = {}) {
  answers = { ["probe " + port]: kProbe, InitDLL: "||0||1234567||", ...more };
  sent.length = 0;
}

test("the agent is the first port that answers as the agent does, remembered", async () => {
  answers = { "probe 41002": "hello", "probe 41003": kProbe };
  const agent = await connect({ ports: [41001, 41002, 41003] });
  assert.equal(agent.port, 41003);
  assert.equal(await connect({ ports: [41001, 41002, 41003] }), agent);
  const error = await failure(connect({ ports: [41011, 41012] }));
  assert.equal(error.kind, "agent-unreachable");
  assert.match(error.message, /41011: no answer; 41012: no answer/);
  assert.match(error.message, /--trust-browsers/);
});

test("arguments travel in the row's order and kinds; wrong ones are refused unsent", async () => {
  agentOn(42001, { SelectSigner: "||0||0||", SignPKCS7: "||0||0||" });
  const capi = await open("ZovaCapiATL.dll", { ports: [42001] });
  await capi.SelectSigner("S_CN=a b", 0x102, 0xffffffff);
  assert.equal(sent.at(-1).query,
               "ExecMethod=SelectSigner&DLLToken=1234567&Param1=S_CN%3Da%20b&Param2=258&Param3=-1");
  await capi.SelectSigner(null, undefined, 0);
  assert.equal(sent.at(-1).query, "ExecMethod=SelectSigner&DLLToken=1234567&Param3=0");
  const before = sent.length;
  assert.equal((await failure(capi.SelectSigner(1, 0, 0))).name, "TypeError");
  assert.equal((await failure(capi.SelectSigner("x", 1.5, 0))).name, "TypeError");
  assert.equal((await failure(capi.SelectSigner("x", 0, 0, 0))).name, "TypeError");
  const token = await open("ZovaPkcs11ATX.dll", { ports: [42001] });
  const tooLong = await failure(token.SignPKCS7("x".repeat(maxQueryBytes)));
  assert.equal(tooLong.kind, "too-long");
  assert.match(tooLong.message, /61440/);
  assert.equal(sent.length, before + 1, "only the InitDLL went out");
});

// [library, function, its answer, the GetErrorCode answer, expected code or result]
const kConventions = [
  ["ZovaPkcs11ATX.dll", "SignPKCS7", "||0||36865||", null, 36865],
  ["ZovaPkcs11ATX.dll", "GetCardStatus", "||0||1||", "||0||36866||", 36866],
  ["ZovaPkcs11ATX.dll", "GetCardStatus", "||0||2||", "||0||0||", { result: 2 }],
  ["ZovaPkcs11ATX.dll", "GetPKCS7Data", "||0||null||", "||0||36865||", { result: null }],
  ["ZovaCapiATL.dll", "SignPkcs7", "||0||null||", "||0||5067||", 5067],
  ["ZovaCapiATL.dll", "SignPkcs7", "||0||null||", "||0||0||", { result: null }],
  ["ZovaCapiATL.dll", "GetIECertCount", "||0||3||", "||0||5010||", { result: 3 }],
  ["NuvarelTestCard.dll", "VerifyPin", "||0||7||", null, { result: 7 }],
];

test("each component's failures become errors with the code and the component's text", async () => {
  for (const [library, name, answer, code, expected] of kConventions) {
    agentOn(43001, { [name]: answer, GetErrorCode: code ?? undefined,
                     GetErrorMsg: "||0||the component's text||" });
    const session = await open(library, { ports: [43001] });
    const call = session[name](...(name === "SignPkcs7" ? ["x", 0] : name === "VerifyPin" ? ["1"]
                                   : name === "SignPKCS7" ? ["x"] : []));
    if (typeof expected === "object") {
      assert.equal(await call, expected.result, library + " " + name);
      continue;
    }
    const error = await failure(call);
    assert.ok(error instanceof NuvarelError);
    assert.deepEqual([error.kind, error.code, error.detail, error.functionName],
                     ["component", expected, "the component's text", name], library + " " + name);
  }
});

test("the agent's reasons are typed; an ended session is closed", async () => {
  agentOn(44001, { InitDLL: "||-1||Origin not allowed||" });
  assert.equal((await failure(open("ZovaPkcs11ATX.dll", { ports: [44001] }))).kind,
               "origin-refused");
  agentOn(44002, { InitDLL: "||-1||Too many sessions, try again later||" });
  assert.equal((await failure(open("ZovaPkcs11ATX.dll", { ports: [44002] }))).kind,
               "too-many-sessions");
  agentOn(44003, { Logout: "||-1||DllToken timeout, stop execute, DllToken||",
                   Hash: "||-1||null||" });
  const token = await open("ZovaPkcs11ATX.dll", { ports: [44003] });
  const unexported = await failure(token.Hash("x", 0));
  assert.deepEqual([unexported.kind, unexported.code], ["agent", -1]);
  assert.match(unexported.message, /does not export/);
  assert.equal((await failure(token.Logout())).kind, "session-ended");
  assert.equal((await failure(token.GetErrorCode())).kind, "closed");
});

test("calls run in the page's order, each with its error texts", async () => {
  let signed = false;
  agentOn(45001, { SignPKCS7: () => { signed = true; return "||0||36865||"; },
                   GetErrorMsg: "||0||Sign Error!!(36865)||",
                   GetPKCS7Data: () => (signed ? "||0||old||" : "||0||null||") });
  const token = await open("ZovaPkcs11ATX.dll", { ports: [45001] });
  const signing = token.SignPKCS7("x");
  const reading = token.GetPKCS7Data();
  await failure(signing);
  assert.equal(await reading, "old");
  assert.deepEqual(sent.slice(-3).map((r) => new URLSearchParams(r.query).get("ExecMethod")),
                   ["SignPKCS7", "GetErrorMsg", "GetPKCS7Data"]);
});

test("a page that goes logs its open token sessions out with keepalive requests", async () => {
  agentOn(46001, { Logout: "||0||0||" });
  const closed = await open("ZovaPkcs11ATX.dll", { ports: [46001] });
  await closed.close();
  const open1 = await open("ZovaPkcs11ATX.dll", { ports: [46001] });
  const capi = await open("ZovaCapiATL.dll", { ports: [46001] });
  sent.length = 0;
  page.dispatchEvent(new Event("pagehide"));
  // Sessions the earlier tests left open go too, each to its own agent.
  assert.deepEqual(sent.filter((request) => request.port === "46001"),
                   [{ port: "46001", query: "ExecMethod=Logout&DLLToken=1234567",
                      keepalive: true }]);
  assert.ok(open1.closed && capi.closed);
});

test("the demo pages explain what the component's text leaves unclear", () => {
  const component = (code, detail) =>
    new NuvarelError("component", "Login failed: " + detail, { code, detail });
  const cases = [
    [component(8001, "No x Pkcs11 driver!(8001)"),
     /install opensc and pcscd, or set pkcs11Modules/],
    [component(36866, "no pkcs11 driver!!(36866)"),
     /install opensc and pcscd, or set pkcs11Modules/],
    [component(36866, "create PKCS11_CTX_load Error!!(36866)"),
     /in use by another session.*refused to start: the agent's log names it/],
    [component(36897, "PINCode Error!!(36897)"), /^Login failed: PINCode Error!!\(36897\)$/],
    [new NuvarelError("origin-refused", "not served"), /^not served$/],
  ];
  for (const [error, expected] of cases) assert.match(explain(error), expected);
  assert.doesNotMatch(explain(cases[1][0]), /another session/);
});
