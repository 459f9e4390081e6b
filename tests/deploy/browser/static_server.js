// A static server on 127.0.0.1:<port> for the browser test: GET / and
// GET /page.html send page.html, GET /readme_example.js sends <script> (the
// README's browser example, as browser_cors.sh wraps it), GET /wait answers
// after six seconds; any other request
// gets a JSON reply with no CORS headers (the control a browser must refuse
// to hand to a page of another origin). Stops by itself after <seconds>.
// Usage: node static_server.js <port> <seconds> [<script>]
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");

const port = Number(process.argv[2]);
const seconds = Number(process.argv[3] || 60);
const page = fs.readFileSync(path.join(__dirname, "page.html"));
const script = process.argv[4] ? fs.readFileSync(process.argv[4]) : Buffer.from("");

http
  .createServer((req, res) => {
    if (req.method === "GET" && (req.url === "/" || req.url.startsWith("/page.html"))) {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(page);
      return;
    }
    if (req.method === "GET" && req.url === "/wait") {
      // Six seconds of real time: longer than the 5 s a browser keeps a
      // preflight's answer when the reply gives no Access-Control-Max-Age.
      setTimeout(() => res.end("ok"), 6000);
      return;
    }
    if (req.method === "GET" && req.url === "/readme_example.js") {
      res.writeHead(200, { "Content-Type": "text/javascript; charset=utf-8" });
      res.end(script);
      return;
    }
    req.resume();
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end('{"distance_km":0,"distance_m":0}\n');
  })
  .listen(port, "127.0.0.1");
setTimeout(() => process.exit(0), seconds * 1000).unref();
