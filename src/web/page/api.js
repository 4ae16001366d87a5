// The REST API as the page calls it, and small DOM helpers (text is always set as text,
// never parsed as HTML: user names, file names and log lines come from FTP clients).

let csrf = "";
let onLoggedOut = () => {};

export function setCsrf(token) { csrf = token || ""; }
export function whenLoggedOut(callback) { onLoggedOut = callback; }

export class ApiError extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

// One request; the parsed answer, or an ApiError carrying the server's own reason.
export async function api(method, path, body) {
  const headers = { Accept: "application/json" };
  if (method !== "GET") headers["X-CSRF-Token"] = csrf;
  if (body !== undefined) headers["Content-Type"] = "application/json";
  const reply = await fetch(path, {
    method, headers, credentials: "same-origin",
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  let data = {};
  try { data = await reply.json(); } catch (ignored) { data = {}; }
  if (reply.status === 401 && path !== "/api/login") onLoggedOut();
  if (!reply.ok) throw new ApiError(reply.status, data.error || `${reply.status} ${reply.statusText}`);
  return data;
}

// An element: h("td", {class: "number", "data-label": "Rate"}, "12 KB/s", child, ...).
export function h(tag, attributes = {}, ...children) {
  const element = document.createElement(tag);
  for (const [name, value] of Object.entries(attributes)) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith("on")) element.addEventListener(name.slice(2), value);
    else if (name === "value") element.value = value;
    else if (name === "checked") element.checked = true;
    else element.setAttribute(name, value === true ? "" : String(value));
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === undefined || child === null || child === false) continue;
    if (Array.isArray(child)) append(element, child);
    else element.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export function replace(element, ...children) {
  element.replaceChildren();
  append(element, children);
  return element;
}

// A message box (error or done) that a form shows under itself.
export function message(box, text, kind = "error") {
  box.hidden = !text;
  box.className = `message ${kind}`;
  box.textContent = text || "";
}

export function notice(text) {
  const box = document.getElementById("notice");
  box.textContent = text;
  box.hidden = false;
  clearTimeout(notice.timer);
  notice.timer = setTimeout(() => { box.hidden = true; }, 3000);
}

export function bytes(count) {
  const units = ["B", "KiB", "MiB", "GiB", "TiB"];
  let value = Number(count) || 0;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) { value /= 1024; unit += 1; }
  return `${unit === 0 ? value : value.toFixed(1)} ${units[unit]}`;
}

export function rate(perSecond) { return `${bytes(perSecond)}/s`; }

export function when(seconds) {
  return seconds ? new Date(seconds * 1000).toLocaleString("en-GB") : "";
}
