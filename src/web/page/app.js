// The page: logging in, the navigation between the views, and the one event stream that
// the status and log views share.
import { api, h, replace, message, setCsrf, whenLoggedOut } from "./api.js";
import { statusView } from "./status.js";
import { usersView } from "./users.js";
import { settingsView } from "./settings.js";
import { blacklistView, logView } from "./lists.js";
import { statisticsView } from "./statistics.js";

const views = {
  status: statusView, users: usersView, settings: settingsView,
  blacklist: blacklistView, statistics: statisticsView, log: logView,
};
const main = document.getElementById("main");
let leaveView = null;
let stream = null;
const listeners = new Set();
export const eventLog = [];  // what the stream brought since the login (newest last)

export function onEvent(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

function openStream() {
  if (stream) return;
  stream = new EventSource("/api/events");
  stream.onmessage = (event) => {
    let data;
    try { data = JSON.parse(event.data); } catch (ignored) { return; }
    const entry = { id: Number(event.lastEventId), kind: data.kind, text: data.text, at: new Date() };
    eventLog.push(entry);
    if (eventLog.length > 1000) eventLog.splice(0, eventLog.length - 1000);
    for (const listener of listeners) listener(entry);
  };
}

function closeStream() {
  if (stream) stream.close();
  stream = null;
  eventLog.length = 0;
}

function showLogin(reason) {
  if (leaveView) leaveView();
  leaveView = null;
  closeStream();
  setCsrf("");
  document.getElementById("top").hidden = true;
  const box = h("div", { class: "message error", hidden: !reason }, reason || "");
  const name = h("input", { type: "text", id: "login-name", autocomplete: "username", required: true });
  const password = h("input", { type: "password", id: "login-password", autocomplete: "current-password", required: true });
  const form = h("form", { class: "card login", id: "login-form" },
    h("h1", {}, "Vemo FTP Server"),
    h("label", { class: "field" }, h("span", {}, "Administrator"), name),
    h("label", { class: "field" }, h("span", {}, "Password"), password),
    box,
    h("button", { type: "submit", id: "login-submit" }, "Log in"));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    try {
      const reply = await api("POST", "/api/login", { name: name.value, password: password.value });
      loggedIn(reply);
    } catch (error) {
      message(box, error.message);
    }
  });
  replace(main, form);
  name.focus();
}

function loggedIn(session) {
  setCsrf(session.csrf);
  document.getElementById("admin-name").textContent = session.admin;
  document.getElementById("top").hidden = false;
  openStream();
  if (!location.hash || location.hash === "#login") location.hash = "#status";
  else route();
}

function route() {
  if (document.getElementById("top").hidden) return;
  const name = (location.hash || "#status").slice(1);
  const view = views[name] || views.status;
  for (const link of document.querySelectorAll("#nav a")) {
    link.classList.toggle("current", link.dataset.view === name);
  }
  if (leaveView) leaveView();
  leaveView = null;
  replace(main);
  leaveView = view(main) || null;
}

whenLoggedOut(() => showLogin("Your session has ended; log in again."));
window.addEventListener("hashchange", route);
document.getElementById("logout").addEventListener("click", async () => {
  try { await api("POST", "/api/logout"); } catch (ignored) { /* ended already */ }
  showLogin("");
});

// A reload keeps the session: the cookie is still there, the token is asked again.
api("GET", "/api/session").then(loggedIn, () => showLogin(""));
