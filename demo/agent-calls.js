"use strict";
// How the demo pages talk to the agent: every call is an HTTPS request whose answer reads
// "||code||text||". Code -1 means the agent could not call the function; otherwise the text
// is the component's result, and a failed operation's reason comes from GetErrorMsg. Each
// page has an element "port" (the agent's port) and a list "calls" that shows every call.

const $ = (id) => document.getElementById(id);

function agentAddress() {
  return "https://127.0.0.1:" + encodeURIComponent($("port").value.trim()) + "/";
}

// Certificates and signatures run to thousands of characters: the list shows their start.
function shorten(text) {
  return text.length <= 80 ? text : text.slice(0, 60) + "\u2026 (" + text.length + " characters)";
}

function record(text, failed) {
  const item = document.createElement("li");
  item.textContent = text;
  if (failed) item.className = "failed";
  $("calls").appendChild(item);
}

async function ask(query, shown) {
  let body;
  try {
    body = await (await fetch(agentAddress() + "?" + query)).text();
  } catch (error) {
    record(shown + " -> no answer (" + error + "); is the agent running and its certificate accepted?", true);
    throw error;
  }
  const parts = body.split("||");
  const answer = { code: Number(parts[1]), text: parts.length > 2 ? parts[2] : "" };
  if (answer.text === "null") answer.text = "";
  return answer;
}

// A session of `library` kept across reloads (a token serves one session at a time, and the
// agent ends an unused one only after its idle time-out); a new one when the old has ended.
async function openSession(library) {
  const key = "nuvarel-demo-" + library + "-" + $("port").value.trim();
  let token = localStorage.getItem(key);
  if (token !== null) {
    const alive = await ask("ExecMethod=GetErrorCode&DLLToken=" + encodeURIComponent(token),
                            "GetErrorCode()");
    if (alive.code === 0) return token;
    record("The earlier session has ended (" + alive.text + "); opening a new one", false);
    localStorage.removeItem(key);
  }
  const opened = await ask("InitDLL=" + encodeURIComponent(library), "InitDLL(" + library + ")");
  record("InitDLL(" + library + ") -> ||" + opened.code + "||" + opened.text + "||", opened.code !== 0);
  if (opened.code !== 0) throw new Error("no session");
  localStorage.setItem(key, opened.text);
  return opened.text;
}

// Calls one component function of the session `token` with up to nine parameters. Secret
// parameters (their indexes) are not shown.
async function call(token, name, params = [], secret = []) {
  const query = ["ExecMethod=" + encodeURIComponent(name),
                 "DLLToken=" + encodeURIComponent(token)];
  params.forEach((value, i) => query.push("Param" + (i + 1) + "=" + encodeURIComponent(value)));
  const shown = name + "(" + params.map((v, i) => secret.includes(i) ? "***" : shorten(JSON.stringify(String(v)))).join(", ") + ")";
  const answer = await ask(query.join("&"), shown);
  record(shown + " -> ||" + answer.code + "||" + shorten(answer.text) + "||", answer.code !== 0);
  if (answer.code !== 0) throw new Error(name + " could not be called");
  return answer.text;
}

// What a result code means for the person at the page, where GetErrorMsg alone does not say.
const explanations = {
  36866: "The token is in use by another session (another page or tab that is logged in " +
         "to it). Log out there, or wait until that session ends, then try again.",
};

// An operation answers 0 on success; anything else is a result code explained by GetErrorMsg.
async function operation(token, name, params = [], secret = [], accepted = ["0"]) {
  const result = await call(token, name, params, secret);
  if (!accepted.includes(result)) {
    const message = await call(token, "GetErrorMsg");
    const code = Number(await call(token, "GetErrorCode"));
    record(name + " failed: " + message + (explanations[code] ? " " + explanations[code] : ""),
           true);
    throw new Error(name + " failed: " + message);
  }
  return result;
}

async function guarded(action) {
  try {
    await action();
  } catch (error) {
    // Already shown in the list of calls.
  }
}
