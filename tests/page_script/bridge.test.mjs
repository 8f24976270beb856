// The desktop bridge: speech messages posted to the window become the shell's
// speech commands.
import assert from "node:assert/strict";
import { test } from "node:test";
import vm from "node:vm";

import {
  DOMAIN,
  SCRIPT,
  START_ORIGIN,
  deferred,
  fakeShell,
  fakeSource,
  flush,
  loadPage,
  watchRejections,
} from "./sandbox.mjs";

const available = (answer = true) => fakeShell({ tts_available: () => Promise.resolve(answer) });

// Sends the messages one by one and gives the commands the shell received.
async function commandsFor(messages, options = {}) {
  const { shell = available(), page = {} } = options;
  const p = loadPage({ shell, ...page });
  const origin = "origin" in options ? options.origin : p.win.origin;
  for (const message of messages) {
    p.send(message, origin);
    await flush();
  }
  return shell.calls;
}

const speakArgs = (calls) => calls.filter((c) => c.command === "tts_speak").map((c) => c.args);

test("sets its flags once and listens once", async () => {
  const shell = available();
  const p = loadPage({ shell });
  assert.equal(p.win.__KORVO_DESKTOP_BRIDGE_INSTALLED__, true);
  assert.equal(p.win.__KORVO_DESKTOP__, true);
  p.run();
  assert.equal(p.listeners.length, 1);
  p.send({ type: "korvo.tts.speak", text: "salam" });
  await flush();
  assert.deepEqual(
    shell.calls.map((c) => c.command),
    ["tts_available", "tts_speak"],
  );
});

test("speak cuts the text to 400 UTF-16 units, then trims it", async () => {
  const long = "  " + "a".repeat(396) + "   " + "b".repeat(99);
  const emoji = "\u{1F600}".repeat(250); // 500 units
  const persian = " " + "\u0633".repeat(399) + "\u0644".repeat(10);
  const calls = await commandsFor([
    { type: "korvo.tts.speak", text: long },
    { type: "korvo.tts.speak", text: emoji },
    { type: "korvo.tts.speak", text: persian },
  ]);
  assert.deepEqual(speakArgs(calls), [
    { text: "a".repeat(396), lang: "fa-IR", rate: 1 },
    { text: "\u{1F600}".repeat(200), lang: "fa-IR", rate: 1 },
    { text: "\u0633".repeat(399), lang: "fa-IR", rate: 1 },
  ]);
});

test("blank or missing text calls nothing, not even the probe", async () => {
  const calls = await commandsFor([
    { type: "korvo.tts.speak", text: "  \n\t\u00a0\u2003 " },
    { type: "korvo.tts.speak", text: "" },
    { type: "korvo.tts.speak" },
    { type: "korvo.tts.speak", text: 42 },
    { type: "korvo.tts.speak", text: ["hi"] },
    { type: "korvo.tts.speak", text: " ".repeat(400) + "late" },
  ]);
  assert.deepEqual(calls, []);
});

test("rates outside (0, 2] or not numbers become 1.0", async () => {
  const table = [
    [undefined, 1],
    [0, 1],
    [-1, 1],
    [2.5, 1],
    [NaN, 1],
    [Infinity, 1],
    ["1.5", 1],
    [null, 1],
    [2, 2],
    [0.5, 0.5],
    [1.125, 1.125],
    [Number.MIN_VALUE, Number.MIN_VALUE],
  ];
  const calls = await commandsFor(table.map(([rate]) => ({ type: "korvo.tts.speak", text: "x", rate })));
  assert.deepEqual(
    speakArgs(calls).map((a) => a.rate),
    table.map(([, sent]) => sent),
  );
});

test("lang is passed when it is a text, even empty; else fa-IR", async () => {
  const table = [
    [undefined, "fa-IR"],
    ["", ""],
    ["de", "de"],
    ["en_US", "en_US"],
    [5, "fa-IR"],
    [null, "fa-IR"],
  ];
  const calls = await commandsFor(table.map(([lang]) => ({ type: "korvo.tts.speak", text: "x", lang })));
  assert.deepEqual(
    speakArgs(calls).map((a) => a.lang),
    table.map(([, sent]) => sent),
  );
});

test("origin trust: own origin, the platform domain and its sub-domains, local hosts", async () => {
  const page = { href: "https://shop.other.test/page" };
  const table = [
    ["https://shop.other.test", true], // the document's own origin
    [`https://${DOMAIN}`, true],
    [START_ORIGIN, true],
    [`http://deep.sub.${DOMAIN}:8080`, true],
    [`wss://x.${DOMAIN}`, true],
    ["http://localhost:5173", true],
    ["https://127.0.0.1:9", true],
    [`https://evil${DOMAIN}`, false], // ends with the domain's text, no dot
    [`https://${DOMAIN}.evil.test`, false],
    [`https://${DOMAIN.toUpperCase()}`, true], // the URL parser lower-cases hosts
    ["https://localhost.evil.test", false],
    ["https://127.0.0.2", false],
    ["https://other.test", false],
    ["null", false], // opaque, while the document is not
    ["not a url", false],
    ["", false],
    [undefined, false],
  ];
  for (const [origin, trusted] of table) {
    const calls = await commandsFor([{ type: "korvo.tts.speak", text: "hi" }], { origin, page });
    assert.equal(speakArgs(calls).length, trusted ? 1 : 0, `origin ${origin}`);
  }
});

test("messages that are not speech messages are ignored", async () => {
  const calls = await commandsFor([
    null,
    "korvo.tts.ping",
    42,
    {},
    { type: 7 },
    { type: "KORVO.TTS.PING" },
    { type: " korvo.tts.ping" },
    { type: "korvo.ttsx.ping" },
    { type: "korvo.tts.pong" },
    { type: "korvo.tts.other" },
  ]);
  assert.deepEqual(calls, []);
});

test("no shell object: no pong, speak does nothing, the probe is not retried", async () => {
  for (const shell of [undefined, null, {}, { invoke: "no" }]) {
    const p = loadPage({ shell });
    p.send({ type: "korvo.tts.ping" });
    p.send({ type: "korvo.tts.speak", text: "hi" });
    await flush();
    const late = fakeShell();
    p.win.__KORVO_SHELL__ = late;
    p.send({ type: "korvo.tts.ping" });
    p.send({ type: "korvo.tts.speak", text: "hi" });
    await flush();
    assert.deepEqual(p.posted, []);
    assert.deepEqual(late.calls, []);
  }
});

test("a failing shell never reaches the page", async () => {
  const rejections = watchRejections();
  try {
    const shells = [
      {
        invoke() {
          throw new Error("boom");
        },
      },
      fakeShell({ tts_available: () => Promise.reject("not allowed") }),
      fakeShell({ tts_available: () => true }), // not a promise
      fakeShell({
        tts_available: () => Promise.resolve(true),
        tts_speak: () => Promise.reject("no tts backend"),
        tts_stop: () => Promise.reject("failed"),
      }),
    ];
    for (const shell of shells) {
      const p = loadPage({ shell });
      p.send({ type: "korvo.tts.ping" });
      await flush();
      p.send({ type: "korvo.tts.speak", text: "hi" });
      p.send({ type: "korvo.tts.stop" });
      await flush();
    }
    await flush();
    assert.deepEqual(rejections.seen, []);
  } finally {
    rejections.stop();
  }
});

test("stop before any probe calls nothing; after a true probe it calls tts_stop", async () => {
  assert.deepEqual(await commandsFor([{ type: "korvo.tts.stop" }]), []);

  const calls = await commandsFor([{ type: "korvo.tts.ping" }, { type: "korvo.tts.stop" }]);
  assert.deepEqual(calls, [
    { command: "tts_available", args: {} },
    { command: "tts_stop", args: {} },
  ]);

  const unavailable = await commandsFor([{ type: "korvo.tts.ping" }, { type: "korvo.tts.stop" }], {
    shell: available(false),
  });
  assert.deepEqual(unavailable, [{ command: "tts_available", args: {} }]);
});

test("two pings in a row: only the first gets a pong; later pings use the answer", async () => {
  const answer = deferred();
  const shell = fakeShell({ tts_available: () => answer.promise });
  const p = loadPage({ shell });
  const first = fakeSource();
  const second = fakeSource();
  p.send({ type: "korvo.tts.ping" }, START_ORIGIN, first);
  p.send({ type: "korvo.tts.ping" }, START_ORIGIN, second);
  await flush();
  assert.deepEqual(first.posted, []);
  answer.resolve(true);
  await flush();
  assert.deepEqual(first.posted, [{ data: { type: "korvo.tts.pong" }, targetOrigin: START_ORIGIN }]);
  assert.deepEqual(second.posted, []);

  p.send({ type: "korvo.tts.ping" }, START_ORIGIN, second);
  await flush();
  assert.equal(second.posted.length, 1);
  assert.equal(shell.calls.length, 1);
});

test("a speak waiting for the probe is spoken once it answers true, dropped on false", async () => {
  for (const verdict of [true, false]) {
    const answer = deferred();
    const shell = fakeShell({ tts_available: () => answer.promise });
    const p = loadPage({ shell });
    p.send({ type: "korvo.tts.speak", text: "first" });
    await flush();
    answer.resolve(verdict);
    await flush();
    assert.equal(speakArgs(shell.calls).length, verdict ? 1 : 0);
  }
});

test("a pong goes to the source, or to the own window when there is none", async () => {
  const p = loadPage({ shell: available() });
  p.send({ type: "korvo.tts.ping" }, "http://localhost:3000", null);
  await flush();
  assert.deepEqual(p.posted, [
    { data: { type: "korvo.tts.pong" }, targetOrigin: "http://localhost:3000" },
  ]);

  const rejections = watchRejections();
  try {
    const broken = {
      postMessage() {
        throw new Error("detached");
      },
    };
    p.send({ type: "korvo.tts.ping" }, START_ORIGIN, broken);
    await flush();
    assert.deepEqual(rejections.seen, []);
  } finally {
    rejections.stop();
  }
});

test("opaque document: a ping from an opaque origin is answered with target *", async () => {
  const p = loadPage({ shell: available(), origin: "null" });
  const source = fakeSource();
  p.send({ type: "korvo.tts.ping" }, "null", source);
  await flush();
  assert.deepEqual(source.posted, [{ data: { type: "korvo.tts.pong" }, targetOrigin: "*" }]);
});

test("a ping answered false gets no pong", async () => {
  const p = loadPage({ shell: available(false) });
  p.send({ type: "korvo.tts.ping" });
  await flush();
  p.send({ type: "korvo.tts.ping" });
  await flush();
  assert.deepEqual(p.posted, []);
});

test("a bare global object does not make the script throw", () => {
  // No location, document, storage, URL or addEventListener at all.
  const bare = {};
  bare.window = bare;
  vm.createContext(bare);
  assert.doesNotThrow(() => vm.runInContext(`window.__KV_PANEL_URL="x";\n${SCRIPT}`, bare));
  assert.equal(bare.__KORVO_DESKTOP__, true);
});
