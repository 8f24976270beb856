// The launcher guard: scopeTarget as a pure function, and what a document load
// does with it (navigation, bounce counting, the "kvb" fallback).
import assert from "node:assert/strict";
import { test } from "node:test";

import { PANEL_URL, START_ORIGIN, loadPage, memoryStorage, throwingStorage } from "./sandbox.mjs";

const O = START_ORIGIN;
const START = new URL(PANEL_URL).href;
const scopeTarget = loadPage().win.__kvScopeTarget;

test("scopeTarget", () => {
  const host = new URL(O).host;
  // [start, here, referrer, expected]
  const table = [
    // launcher entry paths on the start host go back to the start address
    [PANEL_URL, `${O}/`, "", START],
    [PANEL_URL, O, "", START],
    [PANEL_URL, `${O}/index.html`, "", START],
    [PANEL_URL, `${O}/index.htm`, "", START],
    [PANEL_URL, `${O}/home`, "", START],
    [PANEL_URL, `${O}/#top`, "", START],
    [PANEL_URL, `${O}/?kvb=1`, "", START],
    [PANEL_URL, `${O}/?NEXT=1`, "", START], // keys compare with case
    [`https://${host}:443/app/construction`, `${O}/`, "", `${O}/app/construction`],
    // paths compare exactly
    [PANEL_URL, `${O}/HOME`, "", ""],
    [PANEL_URL, `${O}/home/`, "", ""],
    [PANEL_URL, `${O}/index.php`, "", ""],
    [PANEL_URL, `${O}//`, "", ""],
    // sign-in and hand-off routes are never judged
    ...["auth", "next", "redirect", "share", "korvo_sso", "signin", "login", "ticket"].map((key) => [
      PANEL_URL,
      `${O}/?${key}`,
      "",
      "",
    ]),
    [PANEL_URL, `${O}/?next=`, "", ""],
    [PANEL_URL, `${O}/?a=1&auth=x`, "", ""],
    [PANEL_URL, `${O}/home?ticket=t`, `${O}/`, ""],
    // the own panel
    [PANEL_URL, `${O}/app/construction`, `${O}/`, ""],
    [PANEL_URL, `${O}/app/construction/`, `${O}/`, ""],
    [PANEL_URL, `${O}/app/construction/settings`, `${O}/`, ""],
    [PANEL_URL, `${O}/app/construction?x=1`, `${O}/`, ""],
    // another page: judged by its referrer
    [PANEL_URL, `${O}/app/constructions`, "", ""],
    [PANEL_URL, `${O}/app/constructions`, `${O}/`, START],
    [PANEL_URL, `${O}/app/other`, `${O}/`, START],
    [PANEL_URL, `${O}/app/other`, `${O}/home?x=1`, START],
    [PANEL_URL, `${O}/app/other`, `${O}/app/construction`, ""],
    [PANEL_URL, `${O}/app/other`, `${O}/HOME`, ""],
    [PANEL_URL, `${O}/app/other`, "https://other.test/", ""],
    [PANEL_URL, `${O}/app/other`, `http://${host}/`, ""],
    [PANEL_URL, `${O}/app/other`, "not a url", ""],
    [PANEL_URL, `${O}/app/other?next=1`, `${O}/`, ""],
    // another origin is not judged
    [PANEL_URL, "https://other.test/", "", ""],
    [PANEL_URL, `http://${host}/`, "", ""],
    [PANEL_URL, `https://${host}:8443/`, "", ""],
    [PANEL_URL, `https://sub.${host}/`, "", ""],
    // starts that are not panel pages, or the browser panel
    [`${O}/`, `${O}/`, "", ""],
    [`${O}/app/`, `${O}/`, "", ""],
    [`${O}/app`, `${O}/`, "", ""],
    [`${O}/launcher/app/construction`, `${O}/`, "", ""],
    [`${O}/app/browser`, `${O}/`, "", ""],
    [`${O}/app/browser?tab=1`, `${O}/home`, "", ""],
    [`${O}/app/browser/sub`, `${O}/`, "", ""],
    [`${O}/app/browsers`, `${O}/`, "", `${O}/app/browsers`],
    [`${O}/app/chat/room`, `${O}/`, "", `${O}/app/chat/room`],
    [`${O}/app/chat/room`, `${O}/app/chat/other`, `${O}/`, ""],
    // unparsable input
    ["", `${O}/`, "", ""],
    ["app/construction", `${O}/`, "", ""],
    [PANEL_URL, "", "", ""],
    [PANEL_URL, "/", "", ""],
    [undefined, `${O}/`, "", ""],
  ];
  for (const [start, here, referrer, expected] of table) {
    assert.equal(scopeTarget(start, here, referrer), expected, `${start} | ${here} | ${referrer}`);
  }
});

const T0 = 1_700_000_000_000;

test("the launcher without query is sent back to the start address", () => {
  const p = loadPage({ href: `${O}/`, now: T0 });
  assert.deepEqual(p.replaced, [START]);
  assert.equal(p.storage.getItem("korvo.scope.bounce"), `{"n":1,"t":${T0}}`);
});

test("pages that are not judged stay, and store nothing", () => {
  const cases = [
    { href: `${O}/?next=` },
    { href: `${O}/?auth` },
    { href: `${O}/app/construction/settings`, referrer: `${O}/` },
    { href: `${O}/app/constructions` },
    { href: `${O}/HOME` },
    { href: `${O}/`, subframe: true },
    { href: `${O}/`, panelUrl: "" },
    { href: `${O}/`, panelUrl: 42 },
    { href: `${O}/`, panelUrl: `${O}/app/browser` },
    { href: `${O}/`, panelUrl: `${O}/start` },
  ];
  for (const c of cases) {
    const p = loadPage(c);
    assert.deepEqual(p.replaced, [], JSON.stringify(c));
    assert.deepEqual([...p.storage.items], [], JSON.stringify(c));
    assert.equal(typeof p.win.__kvScopeTarget, "function");
    assert.equal(p.win.__KV_SCOPE_GUARD__, true);
  }
});

test("a page reached from the launcher is sent back", () => {
  const p = loadPage({ href: `${O}/app/other`, referrer: `${O}/` });
  assert.deepEqual(p.replaced, [START]);
  const q = loadPage({ href: `${O}/app/constructions`, referrer: `${O}/index.html` });
  assert.deepEqual(q.replaced, [START]);
});

test("three returns within 15 s, then the window stays; after 15 s the count restarts", () => {
  const storage = memoryStorage();
  const returns = (now) => loadPage({ href: `${O}/`, storage, now }).replaced.length === 1;
  assert.equal(returns(T0), true);
  assert.equal(returns(T0 + 14_999), true);
  assert.equal(returns(T0 + 29_000), true);
  assert.equal(storage.getItem("korvo.scope.bounce"), `{"n":3,"t":${T0 + 29_000}}`);
  assert.equal(returns(T0 + 43_999), false); // fourth, within 15 s of the third
  assert.equal(returns(T0 + 43_999), false);
  assert.equal(storage.getItem("korvo.scope.bounce"), `{"n":3,"t":${T0 + 29_000}}`);
  assert.equal(returns(T0 + 44_000), true); // 15 s after the last counted return
  assert.equal(storage.getItem("korvo.scope.bounce"), `{"n":1,"t":${T0 + 44_000}}`);
});

test("bounce records: what counts and what does not", () => {
  // [stored record, returns, stored afterwards]
  const table = [
    [`{"n":2,"t":${T0 - 1000}}`, true, `{"n":3,"t":${T0}}`],
    [`{"n":3,"t":${T0 + 60_000}}`, false, null], // a time in the future passes
    [`{"n":2.9,"t":${T0}}`, true, `{"n":3,"t":${T0}}`], // n as a 32-bit integer
    [`{"n":4294967297,"t":${T0}}`, true, `{"n":2,"t":${T0}}`],
    [`{"n":"5","t":${T0}}`, true, `{"n":1,"t":${T0}}`],
    [`{"n":5,"t":"${T0}"}`, true, `{"n":1,"t":${T0}}`],
    [`{"n":5}`, true, `{"n":1,"t":${T0}}`],
    [`[5]`, true, `{"n":1,"t":${T0}}`],
    [`null`, true, `{"n":1,"t":${T0}}`],
    [`7`, true, `{"n":1,"t":${T0}}`],
  ];
  for (const [record, returns, after] of table) {
    const storage = memoryStorage();
    storage.setItem("korvo.scope.bounce", record);
    const p = loadPage({ href: `${O}/`, storage, now: T0 });
    assert.deepEqual(p.replaced, returns ? [START] : [], record);
    assert.equal(storage.getItem("korvo.scope.bounce"), after ?? record, record);
  }
});

const withKvb = (n) => {
  const url = new URL(PANEL_URL);
  url.searchParams.set("kvb", String(n));
  return url.href;
};

test("unusable session storage: kvb counts 1, 2, then the window stays", () => {
  const variants = [
    { storage: throwingStorage() },
    { storageGetterThrows: true },
    { storage: null },
    { storage: { getItem: () => null, setItem: () => { throw new Error("quota"); } } },
  ];
  for (const variant of variants) {
    const first = loadPage({ href: `${O}/`, ...variant });
    assert.deepEqual(first.replaced, [withKvb(1)]);
    const second = loadPage({ href: `${O}/?kvb=1`, ...variant });
    assert.deepEqual(second.replaced, [withKvb(2)]);
    const third = loadPage({ href: `${O}/?kvb=2`, ...variant });
    assert.deepEqual(third.replaced, []);
  }
});

test("a corrupt bounce record switches to the kvb fallback", () => {
  const storage = memoryStorage();
  storage.setItem("korvo.scope.bounce", "{not json");
  const p = loadPage({ href: `${O}/home?x=1&kvb=1`, storage });
  assert.deepEqual(p.replaced, [withKvb(2)]);
});

test("the kvb count is read from the first kvb key with digits", () => {
  const table = [
    [`${O}/?kvb=x&kvb=1`, withKvb(2)],
    [`${O}/?a=1&kvb=01`, withKvb(2)],
    [`${O}/?xkvb=1`, withKvb(1)],
    [`${O}/?kvb=`, withKvb(1)],
    [`${O}/?kvb=7`, null],
    [`${O}/#x&kvb=2`, null],
  ];
  for (const [href, target] of table) {
    const p = loadPage({ href, storage: throwingStorage() });
    assert.deepEqual(p.replaced, target ? [target] : [], href);
  }
});

test("a start address that already has kvb gets it replaced", () => {
  const start = `${O}/app/construction?kvb=9&a=1`;
  const p = loadPage({ href: `${O}/`, panelUrl: start, storage: throwingStorage() });
  assert.deepEqual(p.replaced, [`${O}/app/construction?kvb=1&a=1`]);
});

test("a failing navigation does not reach the page", () => {
  assert.doesNotThrow(() => loadPage({ href: `${O}/`, replaceThrows: true }));
  assert.doesNotThrow(() => loadPage({ href: `${O}/`, replaceThrows: true, storage: throwingStorage() }));
});

test("the guard runs once per document", () => {
  const storage = memoryStorage();
  const p = loadPage({ href: `${O}/`, storage, now: T0 });
  p.run();
  assert.deepEqual(p.replaced, [START]);
});
