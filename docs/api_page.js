// Writes the API reference as one HTML file with nothing to fetch: the
// bundled API document (JSON, from `redocly bundle`) and the pinned redoc
// renderer's standalone script are both inlined, and the page renders the
// document when it opens (Redoc.init). The renderer's one remote asset, the
// logo beside "API docs by Redocly", is replaced by an empty inline image,
// so the page makes no request at all. Fails when the renderer no longer
// holds that reference (an upgrade changed it) or any other remote one in
// a src attribute.
//
// Usage: node api_page.js <openapi.json> <redoc.standalone.js> <out.html>
"use strict";
const fs = require("fs");

const [specPath, rendererPath, outPath] = process.argv.slice(2);
const spec = JSON.parse(fs.readFileSync(specPath, "utf8"));
let renderer = fs.readFileSync(rendererPath, "utf8");

const logo = '"https://cdn.redoc.ly/redoc/logo-mini.svg"';
if (!renderer.includes(logo)) {
  console.error(`${rendererPath}: the logo reference to replace is gone; check the renderer for remote assets`);
  process.exit(1);
}
renderer = renderer.split(logo).join('"data:image/svg+xml,%3Csvg%20xmlns%3D%22http%3A%2F%2Fwww.w3.org%2F2000%2Fsvg%22%2F%3E"');
const remote = renderer.match(/src:"https?:\/\/[^"]*"/);
if (remote) {
  console.error(`${rendererPath}: still loads ${remote[0]}`);
  process.exit(1);
}

// Inside <script>, "</script" would end the element and U+2028/2029 are
// line ends to older parsers: escape both.
const inScript = (text) =>
  text.replace(/<\/script/gi, "<\\/script").replace(/\u2028/g, "\\u2028").replace(/\u2029/g, "\\u2029");
const title = `${spec.info.title} ${spec.info.version} API`;
const options = { hideDownloadButton: false, expandResponses: "200", pathInMiddlePanel: true };
const page = `<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>${title.replace(/[<&]/g, (c) => (c === "<" ? "&lt;" : "&amp;"))}</title>
<link rel="icon" href="data:,">
<style>body { margin: 0; padding: 0; }</style>
</head>
<body>
<div id="redoc"></div>
<script>${inScript(renderer)}</script>
<script>
Redoc.init(${inScript(JSON.stringify(spec))}, ${JSON.stringify(options)}, document.getElementById("redoc"));
</script>
</body>
</html>
`;
fs.writeFileSync(outPath, page);
console.log(`${outPath}: ${page.length} bytes, renderer and document inlined`);
