// The blacklist view and the live log view.
import { api, h, replace, message, notice } from "./api.js";
import { onEvent, eventLog } from "./app.js";

export function blacklistView(main) {
  const list = h("tbody", { id: "blacklist" });
  const address = h("input", { type: "text", id: "ban-address", placeholder: "192.0.2.7 or 2001:db8::7", required: true });
  const box = h("div", { class: "message error", hidden: true });
  const load = async () => {
    let reply;
    try {
      reply = await api("GET", "/api/blacklist");
    } catch (failure) {
      message(box, failure.message);
      return;
    }
    replace(list, reply.blacklist.length === 0
      ? h("tr", {}, h("td", { colspan: 2, class: "muted" }, "The blacklist is empty."))
      : reply.blacklist.map((entry) => h("tr", { "data-address": entry },
        h("td", {}, entry),
        h("td", {}, h("button", { type: "button", class: "small quiet", onclick: () => remove(entry) }, "Remove")))));
  };
  const remove = async (entry) => {
    try {
      await api("DELETE", `/api/blacklist/${encodeURIComponent(entry)}`);
      notice(`${entry} removed from the blacklist.`);
    } catch (failure) {
      message(box, failure.message);
    }
    load();
  };
  const form = h("form", { class: "row", id: "ban-form" }, address, h("button", { type: "submit" }, "Ban"));
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    try {
      await api("POST", "/api/blacklist", { address: address.value.trim() });
      message(box, "");
      address.value = "";
    } catch (failure) {
      message(box, failure.message);
    }
    load();
  });
  replace(main, h("h1", {}, "Blacklist"),
    h("div", { class: "card" }, h("p", { class: "muted" }, "Connections from these addresses are dropped."), form, box),
    h("div", { class: "card scroll" }, h("table", {}, h("thead", {}, h("tr", {}, h("th", {}, "Address"), h("th", {}, ""))), list)));
  load();
  return null;
}

export function logView(main) {
  const lines = h("div", { class: "log", id: "log-lines", "aria-live": "polite" });
  let paused = false;
  const pause = h("button", { type: "button", class: "quiet" }, "Pause");
  const line = (entry) => h("div", {},
    h("span", { class: "kind" }, `${entry.at.toLocaleTimeString("en-GB")} ${entry.kind}`), entry.text);
  const add = (entry) => {
    if (paused) return;
    const follow = lines.scrollTop + lines.clientHeight >= lines.scrollHeight - 20;
    lines.append(line(entry));
    while (lines.childElementCount > 1000) lines.firstElementChild.remove();
    if (follow) lines.scrollTop = lines.scrollHeight;
  };
  pause.addEventListener("click", () => {
    paused = !paused;
    pause.textContent = paused ? "Go on" : "Pause";
  });
  replace(main, h("h1", {}, "Live log"),
    h("div", { class: "card" },
      h("div", { class: "row" }, pause,
        h("button", { type: "button", class: "quiet", onclick: () => replace(lines) }, "Clear"),
        h("span", { class: "muted" }, "Events as the server posts them, since you logged in.")),
      lines));
  for (const entry of eventLog) add(entry);
  lines.scrollTop = lines.scrollHeight;
  return onEvent(add);
}
