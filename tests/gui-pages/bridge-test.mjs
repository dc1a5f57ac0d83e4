// Drives every check of the bridge test from the page and hands the findings to the native
// side with the command "report"; the test asserts on them there.
import { greeting } from "./lib/greeting.mjs";

const core = window.__ORDALO__.core;

const settle = (promise) =>
  promise.then(
    (value) => ({ resolved: value }),
    (error) => ({ rejected: error, type: typeof error }),
  );

async function eventRoundTrip() {
  const received = new Promise((resolve) => {
    window.__ORDALO__.event.listen("gui-test-event", resolve);
  });
  await core.invoke("emit_event");
  return received;
}

// Strings longer than the bridge's piece (2^20 UTF-16 units) travel beside their call; this one
// has a surrogate pair where the first piece would end. Two such calls and a plain one at once
// must each arrive whole and in place.
async function attachedStrings() {
  const piece = 1 << 20;
  const first = "a".repeat(piece - 1) + "\u{1F600}" + "ä".repeat(1000);
  return settle(
    Promise.all([
      core.invoke("attached", { first, short: "x", second: "b".repeat(3 * piece + 5) }),
      core.invoke("typed", { text: "x", flag: true, count: 3 }),
      core.invoke("attached", { first, short: "y", second: "c" }),
    ]),
  );
}

async function assets() {
  const data = await fetch("./data.json?cache=no");
  const missing = await fetch("./missing.txt");
  return {
    status: data.status,
    type: data.headers.get("content-type"),
    nosniff: data.headers.get("x-content-type-options"),
    policy: data.headers.get("content-security-policy"),
    body: await data.json(),
    missingStatus: missing.status,
  };
}

async function fonts() {
  await document.fonts.ready;
  const faces = await document.fonts.load("16px GuiTest", "A");
  return { loaded: faces.length, available: document.fonts.check("16px GuiTest", "A") };
}

function cssRules() {
  const sheet = Array.from(document.styleSheets).find((candidate) => (candidate.href || "").endsWith("/sheet.css"));
  return sheet ? sheet.cssRules.length : -1;
}

// Tries to take the top frame to another origin (on loopback, so that nothing leaves the
// machine should the refusal fail); the native side checks that no page of another origin ever
// started loading.
function tryToLeave() {
  const link = document.createElement("a");
  link.href = "http://127.0.0.1:47810/fremd";
  document.body.append(link);
  link.click();
}

async function run() {
  const results = {};
  tryToLeave();
  results.global = { invoke: typeof core.invoke, listen: typeof window.__ORDALO__.event.listen };
  results.worker = await settle(core.invoke("later", { text: "hallo" }));
  results.workerUnicode = await settle(core.invoke("later", { text: "Grüße – 😀" }));
  results.workerReject = await settle(core.invoke("later", { text: "hallo", reject: true }));
  results.unknown = await settle(core.invoke("nope"));
  results.plugin = await settle(core.invoke("plugin:event|listen"));
  results.missing = await settle(core.invoke("typed", {}));
  results.wrongType = await settle(core.invoke("typed", { text: "x", flag: "x" }));
  results.negative = await settle(core.invoke("typed", { text: "x", flag: true, count: -1 }));
  results.typed = await settle(core.invoke("typed", { text: "x", flag: true, count: 3 }));
  results.dropped = await settle(core.invoke("drop"));
  results.attached = await attachedStrings();
  results.event = await eventRoundTrip();
  results.module = greeting;
  results.assets = await assets();
  results.cssRules = cssRules();
  results.fonts = await fonts();
  results.inlineScriptRan = window.inlineScriptRan === true;
  results.cspViolations = window.cspViolations;
  results.frame = await window.frameReport;
  return results;
}

run().then(
  (results) => core.invoke("report", results),
  (error) => core.invoke("report", { failed: String(error && error.stack ? error.stack : error) }),
);
