// A static server on 127.0.0.1:<port> for the browser test: GET / and
// GET /page.html send page.html; any other request gets a JSON reply with
// no CORS headers (the control a browser must refuse to hand to a page of
// another origin). Stops by itself after <seconds>.
// Usage: node static_server.js <port> <seconds>
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");

const port = Number(process.argv[2]);
const seconds = Number(process.argv[3] || 60);
const page = fs.readFileSync(path.join(__dirname, "page.html"));

http
  .createServer((req, res) => {
    if (req.method === "GET" && (req.url === "/" || req.url.startsWith("/page.html"))) {
      res.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
      res.end(page);
      return;
    }
    req.resume();
    res.writeHead(200, { "Content-Type": "application/json" });
    res.end('{"distance_km":0,"distance_m":0}\n');
  })
  .listen(port, "127.0.0.1");
setTimeout(() => process.exit(0), seconds * 1000).unref();
