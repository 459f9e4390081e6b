// Renders a page in headless Chromium with the network switched off and
// reports what a reader would meet: every request the page made and how it
// ended, script errors, the visible text, and a screenshot. Talks to the
// browser over the DevTools protocol on a pipe (--remote-debugging-pipe),
// so nothing listens on a port and the browser's own background traffic,
// which belongs to no page, is not counted.
//
// Usage: node render_page.js <chromium> <file:// or http:// URL> <screenshot.png> <report.json>
// The report: {requests: [{url, failed, status}], errors: [text], text: "..."}.
"use strict";
const { spawn } = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");

const [chromium, url, shotPath, reportPath] = process.argv.slice(2);
const profile = fs.mkdtempSync(path.join(os.tmpdir(), "tarnwel-render-"));
const browser = spawn(
  chromium,
  ["--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-dev-shm-usage",
   "--disable-extensions", "--hide-scrollbars", "--window-size=1280,900",
   `--user-data-dir=${profile}`, "--remote-debugging-pipe", "about:blank"],
  { stdio: ["ignore", "ignore", "ignore", "pipe", "pipe"] });
const toBrowser = browser.stdio[3];
const fromBrowser = browser.stdio[4];

let nextId = 1;
const pending = new Map();
const handlers = [];
let buffered = "";
fromBrowser.on("data", (chunk) => {
  buffered += chunk.toString();
  let end;
  while ((end = buffered.indexOf("\0")) >= 0) {
    const message = JSON.parse(buffered.slice(0, end));
    buffered = buffered.slice(end + 1);
    if (message.id && pending.has(message.id)) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(JSON.stringify(message.error)));
      else resolve(message.result);
    } else if (message.method) {
      for (const h of handlers) h(message);
    }
  }
});
function send(method, params = {}, sessionId) {
  const id = nextId++;
  toBrowser.write(JSON.stringify({ id, method, params, sessionId }) + "\0");
  return new Promise((resolve, reject) => pending.set(id, { resolve, reject }));
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function main() {
  const { targetInfos } = await send("Target.getTargets");
  const page = targetInfos.find((t) => t.type === "page");
  const { sessionId } = await send("Target.attachToTarget", { targetId: page.targetId, flatten: true });
  const on = (method, params) => send(method, params, sessionId);
  const requests = new Map();
  const errors = [];
  let loaded = false;
  handlers.push((m) => {
    if (m.sessionId !== sessionId) return;
    const p = m.params;
    switch (m.method) {
      case "Network.requestWillBeSent":
        requests.set(p.requestId, { url: p.request.url.slice(0, 200), failed: null, status: null });
        break;
      case "Network.responseReceived":
        if (requests.has(p.requestId)) requests.get(p.requestId).status = p.response.status;
        break;
      case "Network.loadingFailed":
        if (requests.has(p.requestId)) requests.get(p.requestId).failed = p.errorText;
        break;
      case "Runtime.exceptionThrown":
        errors.push(p.exceptionDetails.exception?.description?.split("\n")[0] ??
                    p.exceptionDetails.text);
        break;
      case "Log.entryAdded":
        if (p.entry.level === "error") errors.push(`${p.entry.source}: ${p.entry.text}`);
        break;
      case "Page.loadEventFired":
        loaded = true;
        break;
    }
  });
  await on("Network.enable");
  await on("Runtime.enable");
  await on("Log.enable");
  await on("Page.enable");
  // No network at all: whatever the page asks of it fails and is reported.
  await on("Network.emulateNetworkConditions",
           { offline: true, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await on("Page.navigate", { url });
  for (let waited = 0; !loaded && waited < 20000; waited += 100) await sleep(100);
  await sleep(2000);  // the renderer hydrates and lays out after the load event
  const { result } = await on("Runtime.evaluate",
                              { expression: "document.body ? document.body.innerText : ''" });
  const { data } = await on("Page.captureScreenshot", { format: "png" });
  fs.writeFileSync(shotPath, Buffer.from(data, "base64"));
  fs.writeFileSync(reportPath, JSON.stringify(
      { loaded, requests: [...requests.values()], errors, text: result.value }, null, 1));
  await send("Browser.close").catch(() => {});
}

const timer = setTimeout(() => { console.error("render_page: timed out"); browser.kill("SIGKILL"); process.exit(1); }, 60000);
const exited = new Promise((resolve) => browser.on("exit", resolve));
main()
  .catch((e) => { console.error("render_page:", e.message); process.exitCode = 1; })
  .then(async () => {
    // Browser.close lets it end by itself; its helper processes may still be
    // writing to the profile for a moment after the main one has gone.
    const late = setTimeout(() => browser.kill("SIGKILL"), 5000);
    await exited;
    clearTimeout(late);
    clearTimeout(timer);
    try {
      fs.rmSync(profile, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    } catch (e) {
      console.error(`render_page: could not remove ${profile}: ${e.message}`);
    }
  });
