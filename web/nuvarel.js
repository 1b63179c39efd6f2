// nuvarel.js: a page's client of the Nuvarel agent, the program on this computer that lets the
// page use the user's smart cards, PFX files and personal certificates. One ES module with no
// dependencies; types in nuvarel.d.ts, every function in docs/api.md.
//
//   import { open, NuvarelError } from "./nuvarel.js";
//   const token = await open("ZovaPkcs11ATX.dll");
//   await token.SetTokenType(2);
//   await token.GetCardStatus();
//   await token.Login(pin, null);
//   await token.SelectCert(1);
//   await token.SignPKCS7("text to sign");
//   const signature = await token.GetPKCS7Data();
//   await token.close();
//
// Every call is one GET request whose query names the function and carries its arguments; the
// agent answers "||code||text||". A failure becomes a NuvarelError: `kind` says whose it is
// and `code`, `detail` what went wrong.

// The agent's first port and the two it moves to when that one is taken.
export const ports = [44312, 44313, 44314];

// The agent closes a request of more than 64 KiB, headers included, without an answer; a
// browser's headers take a few hundred bytes, so a query is kept to 60 KiB.
export const maxQueryBytes = 60 * 1024;

// How long a port may take to answer the probe before the next one is tried.
const kProbeMilliseconds = 3000;

// What the agent answers a request that names neither a library nor a function.
const kAgentProbeAnswer = "||-1||CGI content error||";

// The agent's reasons (code -1) that mean something a page can act on.
const kAgentReasons = {
  "Origin not allowed": "origin-refused",
  "Too many sessions, try again later": "too-many-sessions",
  "Component busy, try again later": "busy",
  "Can't find specified DllToken, stop execute, DllToken": "session-ended",
  "DllToken timeout, stop execute, DllToken": "session-ended",
};

const kAdvice = {
  "agent-unreachable":
    "No Nuvarel agent answered on 127.0.0.1. If the agent " +
    "is not running, start it (\"Nuvarel agent\" in the desktop's menu, or nuvarel-agent: " +
    "/usr/bin/nuvarel-agent from the Debian package, /opt/nuvarel/nuvarel-agent or " +
    "~/.local/opt/nuvarel/nuvarel-agent from an install). If it is running, this browser " +
    "does not trust its certificate yet: run that nuvarel-agent with --trust-browsers once " +
    "(\"nuvarel-agent --trust-browsers\" for the package) and restart the browser (Firefox " +
    "trusts it after the agent's first start; restart Firefox then).",
  "origin-refused":
    "The agent does not serve this page: its user refused it, or its settings list other " +
    "sites (allowedOrigins). Ask the user to allow this site in the agent's Options.",
  "too-many-sessions":
    "The agent has as many sessions open as it allows; close other pages that use it, or " +
    "try again in a while.",
  "busy": "The component is still working on an earlier call; try again in a moment.",
  "session-ended":
    "The session has ended (it was idle too long, or the agent restarted); open a new one.",
};

// Each component's functions as the agent's tables list them: name, one letter per argument
// (T text, N number), result kind, and how a result tells of a failure (docs/api.md).
// generated: function tables
const kFunctionTables = {
  token: [
    ["GetErrorCode", "", "number", "value"],
    ["GetCardType", "", "number", "value"],
    ["GetCardStatus", "", "number", "status"],
    ["Logout", "", "number", "code"],
    ["GetErrorMsg", "", "text", "text"],
    ["GetDLLVersion", "", "text", "text"],
    ["GetHiCertType", "", "text", "text"],
    ["GetHiCertTailCitizenID", "", "text", "text"],
    ["GetHiCertUniformOrganizationID", "", "text", "text"],
    ["GetCardPriSec", "", "text", "text"],
    ["GetGPKICardNo", "", "text", "text"],
    ["getGPKIUserData", "", "text", "text"],
    ["GetHashedData", "", "text", "text"],
    ["GetPKCS7Data", "", "text", "text"],
    ["GetPKCS1Data", "", "text", "text"],
    ["GetVerifiedContent", "", "text", "text"],
    ["GetVerifiedCertB64", "", "text", "text"],
    ["GetVerifiedCertSerial", "", "text", "text"],
    ["GetVerifiedCertSubject", "", "text", "text"],
    ["GetVerifiedCertIssuer", "", "text", "text"],
    ["GetVerifiedCertNotBefore", "", "text", "text"],
    ["GetVerifiedCertNotAfter", "", "text", "text"],
    ["GetCertFinger", "", "text", "text"],
    ["GetSelectedCertB64", "", "text", "text"],
    ["GetSelectedCertSerial", "", "text", "text"],
    ["GetSelectedCertSubject", "", "text", "text"],
    ["GetSelectedCertIssuer", "", "text", "text"],
    ["GetSelectedCertNotBefore", "", "text", "text"],
    ["GetSelectedCertNotAfter", "", "text", "text"],
    ["GetCertEncryptedData", "", "text", "text"],
    ["GetSymEncryptedData", "", "text", "text"],
    ["GetSymDecryptedData", "", "text", "text"],
    ["GetServerAuth", "", "text", "text"],
    ["SetTokenType", "N", "number", "code"],
    ["SelectCert", "N", "number", "code"],
    ["SignPKCS7", "T", "number", "code"],
    ["SignPKCS7ByFile", "T", "number", "code"],
    ["SignPKCS7ByBigFile", "T", "number", "code"],
    ["SignPKCS1", "T", "number", "code"],
    ["VerifyPKCS7", "T", "number", "code"],
    ["VerifyServerResponse", "T", "number", "code"],
    ["Login", "TT", "number", "code"],
    ["readGPKIUserData", "TT", "number", "status"],
    ["CertEncrypt", "TT", "number", "code"],
    ["SymEncrypt", "TT", "number", "code"],
    ["SymDecrypt", "TT", "number", "code"],
    ["Hash", "TN", "number", "code"],
    ["HashFile", "TN", "number", "code"],
  ],
  certificate: [
    ["GetErrorCode", "", "number", "value"],
    ["GetCapiErrorCode", "", "number", "value"],
    ["GetPortEx", "", "number", "value"],
    ["GetCertKeyUsage", "", "number", "value"],
    ["GetIECertCount", "", "number", "value"],
    ["GetDllVersion", "", "text", "text"],
    ["GetErrorMsg", "", "text", "text"],
    ["GetCapiErrorMsg", "", "text", "text"],
    ["GetOSName", "", "text", "text"],
    ["GetMacAddress", "", "text", "text"],
    ["GetUserHomePath", "", "text", "text"],
    ["GetCsrForSign", "", "text", "text"],
    ["GetCsrForEncrypt", "", "text", "text"],
    ["GetImportedPfxFilePath", "", "text", "text"],
    ["GetImportedPfxFileName", "", "text", "text"],
    ["GetExportedPfxFilePath", "", "text", "text"],
    ["GetExportedPfxFileName", "", "text", "text"],
    ["GetSignerPfxFilePath", "", "text", "text"],
    ["GetSignerPfxFileName", "", "text", "text"],
    ["GetCertB64", "", "text", "text"],
    ["GetCertSubject", "", "text", "text"],
    ["GetCertSubjectCN", "", "text", "text"],
    ["GetCertIssuer", "", "text", "text"],
    ["GetCertSerial", "", "text", "text"],
    ["GetCertNotBefore", "", "text", "text"],
    ["GetCertNotAfter", "", "text", "text"],
    ["GetCertFinger", "", "text", "text"],
    ["GetServerAuth", "", "text", "text"],
    ["DeleteIECert", "N", "number", "code"],
    ["GetIECertFinger", "N", "text", "text"],
    ["GetIECertNotAfter", "N", "text", "text"],
    ["GetIECertNotBefore", "N", "text", "text"],
    ["GetIECertIssuer", "N", "text", "text"],
    ["GetIECertSubject", "N", "text", "text"],
    ["GetIECertCommonName", "N", "text", "text"],
    ["GetIECertSerial", "N", "text", "text"],
    ["SetProviderName", "T", "number", "code"],
    ["AcceptPKCS7", "T", "number", "code"],
    ["SetDefaultPfxFileName", "T", "number", "code"],
    ["VerifyServerResponse", "T", "number", "code"],
    ["RegReadHKCU", "T", "text", "result"],
    ["RegReadHKLM", "T", "text", "result"],
    ["RegWriteHKCUStr", "TT", "number", "code"],
    ["RegWriteHKCUInt", "TN", "number", "code"],
    ["SelectSignerQRB", "TN", "number", "code"],
    ["Hash", "TN", "text", "result"],
    ["HashFile", "TN", "text", "result"],
    ["SignPkcs1", "TN", "text", "result"],
    ["SignPkcs7", "TN", "text", "result"],
    ["CertDecryptPkcs7", "TN", "text", "result"],
    ["PresetPasswdLengthRange", "NN", "number", "code"],
    ["CreatePKCS10Pair", "TNN", "number", "code"],
    ["SelectSigner", "TNN", "number", "code"],
    ["CreatePKCS10", "TNN", "text", "result"],
    ["ExportMobileFromIE", "TTNN", "text", "result"],
    ["SymEncrypt", "TTNN", "text", "result"],
    ["SymDecrypt", "TTNN", "text", "result"],
    ["CertEncryptPkcs7", "TTNN", "text", "result"],
    ["ImportPfxToIE", "TTTNN", "number", "code"],
    ["QueryPfxInfo", "TTTNN", "number", "code"],
    ["ExportPfxFromIE", "TTTNN", "number", "code"],
    ["ExportMobileFromPfx", "TTTNN", "text", "result"],
    ["ChangePfxPasswd", "TTTTN", "number", "code"],
    ["ChangePfxPasswdEx", "TTTTNN", "number", "code"],
    ["SelectSignerEx", "TTTTTNN", "number", "code"],
    ["SelectSignerEx2", "TTTNTNN", "number", "code"],
  ],
  card: [
    ["ReadSN", "", "number", "value"],
    ["Read1001", "", "number", "value"],
    ["ReadCardNo", "", "number", "value"],
    ["VerifyANPin", "", "number", "value"],
    ["GenRandom", "", "number", "value"],
    ["TermAuth", "", "number", "value"],
    ["UnlockANPin", "", "number", "value"],
    ["ResetANPIN", "", "number", "value"],
    ["ConnectCard", "", "number", "value"],
    ["DisConnectCard", "", "number", "value"],
    ["GetCardType", "", "number", "value"],
    ["ClearCard", "", "number", "value"],
    ["VerifyPin", "T", "number", "value"],
    ["GenerateTAC", "T", "number", "value"],
    ["GetSN", "", "text", "text"],
    ["Get1001", "", "text", "text"],
    ["GetRand", "", "text", "text"],
    ["GetTAC", "", "text", "text"],
    ["GetCardNo", "", "text", "text"],
    ["GetErrorMsg", "", "text", "text"],
    ["GetAtmDllVersion", "", "text", "text"],
  ],
};
// end generated

// Which table serves a library: the agent decides by its file name, as here.
export function libraryKind(library) {
  const name = String(library).toLowerCase();
  if (name.includes("pkcs11")) return "token";
  if (name.includes("card") || name.includes("atm")) return "card";
  return "certificate";
}

// The function names of a kind of library, in the table's order.
export function functionNames(kind) {
  return (kFunctionTables[kind] || []).map((row) => row[0]);
}

export class NuvarelError extends Error {
  // kind: "agent-unreachable", "origin-refused", "too-many-sessions", "busy", "session-ended",
  // "agent" (another reason of the agent; code -1), "component" (the component's result code
  // in `code`, its GetErrorMsg text in `detail`), "too-long", "closed".
  constructor(kind, message, { code = null, detail = null, functionName = null } = {}) {
    super(message);
    this.name = "NuvarelError";
    this.kind = kind;
    this.code = code;
    this.detail = detail;
    this.functionName = functionName;
  }
}

// `tried`: what each port gave, when known ("44312: another program answered").
function unreachable(cause, tried = null) {
  const error = new NuvarelError("agent-unreachable", kAdvice["agent-unreachable"] +
                                 (tried ? " Tried " + tried.join("; ") + "." : ""));
  error.cause = cause;
  return error;
}

// "||code||text||" → {code, text}; the text may itself hold "||".
function parseAnswer(body) {
  if (!body.startsWith("||") || !body.endsWith("||") || body.length < 6) return null;
  const inner = body.slice(2, -2);
  const bar = inner.indexOf("||");
  if (bar < 0) return null;
  const code = Number(inner.slice(0, bar));
  return Number.isInteger(code) ? { code, text: inner.slice(bar + 2) } : null;
}

async function fetchText(url, options = {}) {
  const response = await fetch(url, { cache: "no-store", ...options });
  return response.text();
}

// The port's address when the agent answers there, else what the port gave.
async function probe(port) {
  const base = "https://127.0.0.1:" + port + "/";
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), kProbeMilliseconds);
  try {
    const body = await fetchText(base, { signal: abort.signal });
    return body === kAgentProbeAnswer ? { base } : { outcome: port + ": another program answered" };
  } catch (error) {
    return { outcome: port + ": no answer" };
  } finally {
    clearTimeout(timer);
  }
}

const foundAgents = new Map();

// Finds the agent: the first of `ports` (an agent with another basePort: that port and the
// next two) that answers as the agent does. The page remembers it; `again: true` looks anew,
// after the agent was restarted, for example.
export function connect({ ports: tried = ports, again = false } = {}) {
  const key = tried.join(",");
  if (again || !foundAgents.has(key)) {
    const search = (async () => {
      const outcomes = [];
      for (const port of tried) {
        const found = await probe(port);
        if (found.base) return new Agent(found.base, port);
        outcomes.push(found.outcome);
      }
      throw unreachable(null, outcomes);
    })();
    // A failed search is not remembered: the next connect() looks again.
    search.catch(() => foundAgents.delete(key));
    foundAgents.set(key, search);
  }
  return foundAgents.get(key);
}

// Opens a session of `library` on the agent connect() finds.
export async function open(library, options = {}) {
  return (await connect(options)).open(library);
}

const openSessions = new Set();

export class Agent {
  constructor(base, port) {
    this.base = base;
    this.port = port;
  }

  async ask(query, keepalive = false) {
    let body;
    try {
      body = await fetchText(this.base + "?" + query, keepalive ? { keepalive: true } : {});
    } catch (error) {
      throw unreachable(error);
    }
    const answer = parseAnswer(body);
    if (answer === null) {
      throw new NuvarelError("agent", "The agent's answer could not be read: " + body.slice(0, 80));
    }
    return answer;
  }

  // A session of `library` (a file name the agent's allow-list holds): the library's functions
  // as its methods.
  async open(library) {
    const answer = await this.ask("InitDLL=" + encodeURIComponent(library));
    if (answer.code !== 0) throw agentRefusal("InitDLL", answer.text);
    return new Session(this, library, answer.text);
  }
}

function agentRefusal(functionName, reason) {
  const kind = kAgentReasons[reason] || "agent";
  const message = kAdvice[kind] ? kAdvice[kind] + " (" + reason + ")"
    : reason === "null" ? functionName + ": the library does not export this function"
    : functionName + ": the agent refused the call: " + reason;
  return new NuvarelError(kind, message, { code: -1, detail: reason, functionName });
}

// The parameter's text in the query, or null to leave it out: the component then gets no
// text, or the number 0.
function argumentText(functionName, kind, value, position) {
  const where = functionName + ": argument " + position;
  if (value === null || value === undefined) return null;
  if (kind === "T") {
    if (typeof value !== "string") throw new TypeError(where + " must be a text");
    return value;
  }
  if (!Number.isInteger(value) || value < -2147483648 || value > 4294967295) {
    throw new TypeError(where + " must be a whole number (32 bits)");
  }
  // Flags past 0x7FFFFFFF travel as their 32-bit signed value, the component's own reading.
  return String(value | 0);
}

export class Session {
  constructor(agent, library, token) {
    this.agent = agent;
    this.library = library;
    this.token = token;
    this.kind = libraryKind(library);
    this.closed = false;
    // One call at a time, each with its error texts, in the order the page made them.
    this.queue = Promise.resolve();
    this.rows = new Map((kFunctionTables[this.kind] || []).map((row) => [row[0], row]));
    for (const name of this.rows.keys()) {
      if (!(name in this)) this[name] = (...values) => this.call(name, ...values);
    }
    openSessions.add(this);
  }

  // Calls the library's function `name` with `values` in the table's order.
  call(name, ...values) {
    const row = this.rows.get(name);
    if (!row) return Promise.reject(new TypeError(this.library + " has no function " + name));
    const [, kinds, result, convention] = row;
    let query;
    try {
      if (this.closed) {
        throw new NuvarelError("closed", "The session of " + this.library + " is closed",
                               { functionName: name });
      }
      query = this.query(name, kinds, values);
    } catch (error) {
      return Promise.reject(error);
    }
    const run = this.queue.then(() => this.run(name, query, result, convention));
    this.queue = run.catch(() => {});
    return run;
  }

  query(name, kinds, values) {
    if (values.length > kinds.length) {
      throw new TypeError(name + " takes " + kinds.length + " arguments, not " + values.length);
    }
    const parts = ["ExecMethod=" + encodeURIComponent(name),
                   "DLLToken=" + encodeURIComponent(this.token)];
    [...kinds].forEach((kind, i) => {
      const text = argumentText(name, kind, values[i], i + 1);
      if (text !== null) parts.push("Param" + (i + 1) + "=" + encodeURIComponent(text));
    });
    const query = parts.join("&");
    if (query.length > maxQueryBytes) {
      throw new NuvarelError("too-long",
                             name + ": the arguments take " + query.length + " bytes in the " +
                             "request, more than the " + maxQueryBytes + " the agent takes " +
                             "(64 KiB a request, headers included)",
                             { functionName: name });
    }
    return query;
  }

  async run(name, query, result, convention) {
    const answer = await this.agent.ask(query);
    if (answer.code !== 0) {
      const refusal = agentRefusal(name, answer.text);
      if (refusal.kind === "session-ended") this.end();
      throw refusal;
    }
    const text = answer.text === "null" ? null : answer.text;
    const value = result === "number" ? Number(answer.text) : text;
    if (convention === "code" && value !== 0) throw await this.failure(name, value);
    if ((convention === "status" && value !== 0) || (convention === "result" && value === null)) {
      const code = Number((await this.agent.ask(this.query("GetErrorCode", "", []))).text);
      if (code !== 0) throw await this.failure(name, code);
    }
    return value;
  }

  async failure(name, code) {
    const answer = await this.agent.ask(this.query("GetErrorMsg", "", []));
    const detail = answer.code === 0 && answer.text !== "null" ? answer.text : null;
    return new NuvarelError("component", name + " failed: " + (detail || "code " + code),
                            { code, detail, functionName: name });
  }

  // Logs out (where the library has Logout) and ends the page's use of the session.
  async close() {
    if (this.closed) return;
    const logout = this.rows.has("Logout") ? this.call("Logout").catch(() => {}) : null;
    this.end();
    await logout;
  }

  end() {
    this.closed = true;
    openSessions.delete(this);
  }

  // On leaving the page: the logout goes out as a keepalive request, which the browser sends
  // even as the page goes away, so a token is not left held by a page that is gone.
  leave() {
    if (this.closed) return;
    this.end();
    if (this.rows.has("Logout")) this.agent.ask(this.query("Logout", "", []), true).catch(() => {});
  }
}

if (typeof addEventListener === "function") {
  addEventListener("pagehide", () => {
    for (const session of [...openSessions]) session.leave();
  });
}
