// Parses the same inputs with Node.js's URL, for comparison with weburl.
// Usage: node node_url.js <inputs.json> <seconds per set>
// inputs.json: {"<set name>": [[input, base|null], ...], ...}
"use strict";
const fs = require("fs");
const sets = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const seconds = Number(process.argv[3] || "1");
const out = {};
for (const [name, cases] of Object.entries(sets)) {
  const bases = cases.map(([, b]) => (b === null ? undefined : b));
  let parsed = 0, sink = 0;
  const run = () => {
    for (let i = 0; i < cases.length; i++) {
      try {
        sink += new URL(cases[i][0], bases[i]).href.length;
      } catch (e) {
        sink += 1;
      }
    }
    parsed += cases.length;
  };
  for (let i = 0; i < 20; i++) run();  // warm-up
  parsed = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < seconds) {
    run();
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
  }
  out[name] = { per_second: parsed / elapsed, sink };
}
process.stdout.write(JSON.stringify(out) + "\n");
