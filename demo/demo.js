// What both demo pages share: finding the agent, showing each call with its answer, and
// telling the person at the page what a failure means and what to do, beside the step that
// failed. The calls themselves are nuvarel.js's; a page of your own needs only that module.

import { open, NuvarelError } from "../web/nuvarel.js";

export const $ = (id) => document.getElementById(id);

// Certificates and signatures run to thousands of characters: the list shows their start.
function shorten(text) {
  return text.length <= 80 ? text : text.slice(0, 60) + "\u2026 (" + text.length + " characters)";
}

export function record(text, failed = false) {
  const item = document.createElement("li");
  item.textContent = text;
  if (failed) item.className = "failed";
  $("calls").appendChild(item);
}

// The agent's ports from the page's "port" field: that port and the next two.
function agentPorts() {
  const first = Number($("port").value.trim());
  return Number.isInteger(first) && first > 0 ? [first, first + 1, first + 2] : undefined;
}

// Opens a session of `library` whose calls are listed with their answers; the arguments at
// the positions in `secret` of each function (PINs, passwords) are shown as ***.
export async function openSession(library, secret = {}) {
  const session = await open(library, { ports: agentPorts() });
  record("InitDLL(" + library + ") -> session " + session.token + " on port " + session.agent.port);
  return new Proxy(session, {
    get(target, name) {
      const value = target[name];
      if (typeof value !== "function" || !target.rows.has(name)) return value;
      return async (...values) => {
        const hidden = secret[name] || [];
        const shown = name + "(" + values.map((v, i) => hidden.includes(i) ? "***"
            : shorten(JSON.stringify(v))).join(", ") + ")";
        try {
          const result = await value.apply(target, values);
          record(shown + " -> " + (result === null ? "null" : shorten(String(result))));
          return result;
        } catch (error) {
          record(shown + " -> " + error.message, true);
          throw error;
        }
      };
    },
  });
}

// What a failure means for the person at the page, where the component's text alone does
// not say it.
export function explain(error) {
  if (!(error instanceof NuvarelError)) return String(error);
  if (error.kind !== "component") return error.message;
  const text = error.message;
  if (error.code === 8001 || (error.code === 36866 && /^no pkcs11 driver!!/.test(error.detail || ""))) {
    return text + " No PKCS#11 module found: install opensc and pcscd, or set pkcs11Modules " +
           "in the agent's settings.";
  }
  if (error.code === 36866) {
    return text + " The token is in use by another session (another page or tab that is " +
           "logged in to it): log out there, or close that page, then try again. Or its " +
           "PKCS#11 module refused to start: the agent's log names it and says why.";
  }
  return text;
}

// Runs one step of a page; a failure is shown in the step's status line `statusId` (and in
// the list of calls), and `onFailure` runs.
export async function step(statusId, action, onFailure = () => {}) {
  const status = $(statusId);
  status.textContent = "";
  status.className = "status";
  try {
    await action();
  } catch (error) {
    status.textContent = explain(error);
    status.className = "status failed";
    if (!(error instanceof NuvarelError && error.kind === "component")) record(explain(error), true);
    onFailure(error);
  }
}
