// The bridge to Folio's back end: JSON-RPC 2.0 over one WebSocket at /bridge.
//
// The page's address carries the access token (?token=...); the WebSocket address carries it
// too, so the connection does not depend on the cookie the server also sets. Calls return
// promises; a failed call rejects with a BridgeError holding the back end's message. After a lost
// connection the bridge reconnects with a growing pause and announces itself again with
// check_if_project_loaded, which also tells the back end that a reloaded page is back.

const RETRY_FIRST_MS = 250;
const RETRY_MAX_MS = 5000;

// `code` is the JSON-RPC error code; `outcome` the stable code of the cause (error.data.code),
// when the back end gave one.
export class BridgeError extends Error {
  constructor(message, code = null, outcome = null) {
    super(message);
    this.name = "BridgeError";
    this.code = code;
    this.outcome = outcome;
  }
}

const token = new URLSearchParams(location.search).get("token");
const pending = new Map(); // call id -> { resolve, reject }
const connectHandlers = new Set();
const stateHandlers = new Set();
const notificationHandlers = new Map(); // method -> Set of handlers
const leaveHandlers = new Set();

let socket = null;
let nextId = 1;
let retryMs = RETRY_FIRST_MS;
let retryTimer = null;
let failedAttempts = 0;
let stopped = false;
let leaving = false;
let started = false;
let firstAnnounce = null;
let resolveFirstAnnounce = null;

function bridgeUrl() {
  const url = new URL("/bridge", location.href);
  url.protocol = location.protocol === "https:" ? "wss:" : "ws:";
  if (token) {
    url.searchParams.set("token", token);
  }
  return url.href;
}

function setState(state) {
  for (const handler of stateHandlers) {
    handler(state);
  }
}

function failPending(message) {
  const calls = [...pending.values()];
  pending.clear();
  for (const { reject } of calls) {
    reject(new BridgeError(message));
  }
}

function receive(text) {
  let message;
  try {
    message = JSON.parse(text);
  } catch {
    return;
  }
  if (message === null || typeof message !== "object") {
    return;
  }
  if (message.id === undefined || message.id === null) {
    const handlers = notificationHandlers.get(message.method);
    if (handlers) {
      const record = Array.isArray(message.params) ? message.params[0] : message.params;
      for (const handler of handlers) {
        handler(record);
      }
    }
    return;
  }
  const call = pending.get(message.id);
  if (!call) {
    return;
  }
  pending.delete(message.id);
  if (message.error) {
    const outcome = message.error.data?.code;
    call.reject(new BridgeError(String(message.error.message ?? "Ismeretlen hiba"),
                                message.error.code ?? null, typeof outcome === "string" ? outcome : null));
  } else {
    call.resolve(message.result === undefined ? null : message.result);
  }
}

async function announce() {
  try {
    const loaded = await call("check_if_project_loaded");
    if (resolveFirstAnnounce) {
      resolveFirstAnnounce(loaded);
      resolveFirstAnnounce = null;
    }
    for (const handler of connectHandlers) {
      handler(loaded);
    }
  } catch {
    // The connection went away again; its close starts the next attempt.
  }
}

function scheduleRetry() {
  clearTimeout(retryTimer);
  if (stopped) {
    return;
  }
  retryTimer = setTimeout(open, retryMs);
  retryMs = Math.min(retryMs * 2, RETRY_MAX_MS);
}

function open() {
  retryTimer = null;
  if (leaving) {
    return;
  }
  setState("connecting");
  const ws = new WebSocket(bridgeUrl());
  socket = ws;
  ws.addEventListener("open", () => {
    retryMs = RETRY_FIRST_MS;
    failedAttempts = 0;
    setState("open");
    announce();
  });
  ws.addEventListener("message", (event) => receive(event.data));
  // An "error" is always followed by "close", so only the close is handled.
  ws.addEventListener("close", () => {
    if (socket !== ws) {
      return;
    }
    socket = null;
    failPending("A kapcsolat a programmal megszakadt");
    if (!leaving) {
      failedAttempts += 1;
      setState("lost");
      scheduleRetry();
    }
  });
}

function send(message) {
  socket.send(JSON.stringify({ jsonrpc: "2.0", ...message }));
}

// The window is going away (closed, reloaded or navigated). The announcement is sent and the
// socket closed at once, so our close frame queues behind the call and the back end reads the
// announcement before it sees the connection end. A reloaded page takes it back with
// check_if_project_loaded.
function leave() {
  leaving = true;
  clearTimeout(retryTimer);
  retryTimer = null;
  if (socket && socket.readyState === WebSocket.OPEN) {
    for (const handler of leaveHandlers) {
      handler();
    }
    send({ id: nextId++, method: "signal_window_close", params: [] });
    socket.close(1000, "pagehide");
  }
}

// Opens the connection once; later calls return the same promise, which resolves with the
// first answer of check_if_project_loaded (whether a project is open).
export function connect() {
  if (!started) {
    started = true;
    firstAnnounce = new Promise((resolve) => {
      resolveFirstAnnounce = resolve;
    });
    addEventListener("pagehide", leave);
    // A page restored from the back-forward cache comes back without its connection.
    addEventListener("pageshow", (event) => {
      if (event.persisted) {
        leaving = false;
        retryMs = RETRY_FIRST_MS;
        open();
      }
    });
    open();
  }
  return firstAnnounce;
}

// Calls the back end's operation `method` with positional arguments. Trailing undefined
// arguments are left out, so the operation's defaults apply. Rejects at once when there is no
// connection, and when the connection is lost before the answer arrives.
export function call(method, ...params) {
  while (params.length > 0 && params[params.length - 1] === undefined) {
    params.pop();
  }
  return new Promise((resolve, reject) => {
    if (!socket || socket.readyState !== WebSocket.OPEN) {
      reject(new BridgeError("Nincs kapcsolat a programmal"));
      return;
    }
    const id = nextId++;
    pending.set(id, { resolve, reject });
    send({ id, method, params });
  });
}

// `handler(loaded)` runs after every (re)connection with check_if_project_loaded's answer.
export function onConnect(handler) {
  connectHandlers.add(handler);
  return () => connectHandlers.delete(handler);
}

// `handler(state)` runs on every change of the connection: "connecting", "open" or "lost".
export function onConnectionState(handler) {
  stateHandlers.add(handler);
  return () => stateHandlers.delete(handler);
}

// `handler(params)` runs for every notification `method` from the back end
// (on_ai_finished, on_generate_progress).
export function onNotification(method, handler) {
  if (!notificationHandlers.has(method)) {
    notificationHandlers.set(method, new Set());
  }
  notificationHandlers.get(method).add(handler);
  return () => notificationHandlers.get(method).delete(handler);
}

// `handler(record)` runs when the back end reports a finished AI edit.
export function onAiFinished(handler) {
  return onNotification("on_ai_finished", handler);
}

// `handler()` runs as the window goes away, while the connection is still open: calls it makes
// are sent before the close announcement, so the back end still handles them.
export function onLeave(handler) {
  leaveHandlers.add(handler);
  return () => leaveHandlers.delete(handler);
}

// Whether calls can go out now.
export function isConnected() {
  return socket !== null && socket.readyState === WebSocket.OPEN;
}

// How many connection attempts in a row have failed since the last open connection.
export function failedConnectionAttempts() {
  return failedAttempts;
}

// Stops reconnecting (the program has ended); retryConnection() starts again.
export function stopRetrying() {
  stopped = true;
  clearTimeout(retryTimer);
  retryTimer = null;
}

export function retryConnection() {
  stopped = false;
  retryMs = RETRY_FIRST_MS;
  if (!socket && !leaving) {
    clearTimeout(retryTimer);
    open();
  }
}
