// Runs the configured page script in a fresh node:vm context that stands in
// for one document: window, location, document, sessionStorage and the shell's
// global object are small fakes that record what the script does with them.
import fs from "node:fs";
import vm from "node:vm";

export const SCRIPT = fs.readFileSync(process.env.KORVO_PAGE_SCRIPT, "utf8");
const config = JSON.parse(fs.readFileSync(process.env.KORVO_PRODUCT_CONFIG, "utf8"));
export const DOMAIN = config.platform_domain;
export const PANEL_URL = config.panel_url;
export const START_ORIGIN = new URL(PANEL_URL).origin;

// Lets pending promise callbacks run.
export const flush = () => new Promise((resolve) => setImmediate(resolve));

export function memoryStorage() {
  const items = new Map();
  return {
    items,
    getItem: (key) => (items.has(key) ? items.get(key) : null),
    setItem: (key, value) => void items.set(key, String(value)),
    removeItem: (key) => void items.delete(key),
  };
}

export function throwingStorage() {
  const fail = () => {
    throw new Error("storage disabled");
  };
  return { getItem: fail, setItem: fail, removeItem: fail };
}

// A promise whose settling the test decides.
export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// The shell's global object. `answers` maps a command name to a function of
// the arguments giving what invoke returns; other commands resolve with null.
export function fakeShell(answers = {}) {
  const calls = [];
  return {
    calls,
    invoke(command, args) {
      calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      return command in answers ? answers[command](args) : Promise.resolve(null);
    },
  };
}

// A window that receives pongs posted to an event's source (messages are
// cloned on the way, as postMessage does).
export function fakeSource() {
  const posted = [];
  return { posted, postMessage: (data, targetOrigin) => posted.push({ data: structuredClone(data), targetOrigin }) };
}

export function loadPage({
  href = PANEL_URL,
  origin,
  referrer = "",
  panelUrl = PANEL_URL,
  storage = memoryStorage(),
  storageGetterThrows = false,
  shell,
  subframe = false,
  now,
  replaceThrows = false,
} = {}) {
  const replaced = [];
  const posted = [];
  const listeners = [];
  const win = {
    URL,
    location: {
      href,
      origin: new URL(href).origin,
      replace(url) {
        if (replaceThrows) throw new Error("navigation blocked");
        replaced.push(String(url));
      },
    },
    document: { referrer },
    addEventListener(type, listener) {
      if (type === "message") listeners.push(listener);
    },
    postMessage: (data, targetOrigin) => posted.push({ data: structuredClone(data), targetOrigin }),
  };
  win.window = win;
  win.self = win;
  win.top = subframe ? {} : win;
  win.origin = origin ?? win.location.origin;
  if (storageGetterThrows) {
    Object.defineProperty(win, "sessionStorage", {
      get() {
        throw new Error("SecurityError");
      },
    });
  } else {
    win.sessionStorage = storage;
  }
  if (shell !== undefined) win.__KORVO_SHELL__ = shell;
  vm.createContext(win);
  if (now !== undefined) vm.runInContext(`Date.now = function () { return ${now}; };`, win);

  const run = () =>
    vm.runInContext(`window.__KV_PANEL_URL=${JSON.stringify(panelUrl)};\n${SCRIPT}`, win);
  run();

  return {
    win,
    replaced,
    posted,
    listeners,
    storage,
    run,
    // Delivers one message event; the origin defaults to the document's own,
    // the source to the own window (an explicit undefined is kept).
    send(data, ...rest) {
      const event = {
        data,
        origin: rest.length > 0 ? rest[0] : win.origin,
        source: rest.length > 1 ? rest[1] : win,
      };
      for (const listener of listeners) listener(event);
    },
  };
}

// Collects unhandled rejections, which would reach the page as errors.
export function watchRejections() {
  const seen = [];
  const onRejection = (reason) => seen.push(reason);
  process.on("unhandledRejection", onRejection);
  return {
    seen,
    stop: () => process.off("unhandledRejection", onRejection),
  };
}
