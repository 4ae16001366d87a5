// The status view: the server, its speeds, and the live sessions (kick, ban), read again
// on every event of the stream and every two seconds.
import { api, h, replace, notice, rate, when } from "./api.js";
import { onEvent } from "./app.js";

export function statusView(main) {
  const figures = h("div", { class: "figures" });
  const switcher = h("button", { type: "button", id: "server-switch" }, "…");
  const sessions = h("tbody", { id: "sessions" });
  const error = h("div", { class: "message error", hidden: true });
  replace(main,
    h("h1", {}, "Status"),
    h("div", { class: "card" }, figures, h("div", { class: "row" }, switcher), error),
    h("h2", {}, "Sessions"),
    h("div", { class: "card scroll" },
      h("table", { class: "cards" },
        h("thead", {}, h("tr", {},
          ["Id", "User", "Address", "Connected", "Folder", "Activity"].map((t) => h("th", {}, t)),
          h("th", { class: "number" }, "Down"), h("th", { class: "number" }, "Up"), h("th", {}, ""))),
        sessions)));

  let running = false;
  let pending = null;
  const refresh = async () => {
    pending = null;
    let status;
    try {
      status = await api("GET", "/api/status");
    } catch (failure) {
      error.hidden = false;
      error.textContent = failure.message;
      return;
    }
    error.hidden = true;
    running = status.running;
    switcher.textContent = running ? "Stop the FTP server" : "Start the FTP server";
    switcher.className = running ? "danger" : "";
    const figure = (label, value, extra = {}) =>
      h("div", { class: "figure" }, h("div", { class: "label" }, label), h("div", { class: "value", ...extra }, value));
    replace(figures,
      figure("FTP server", running ? "running" : "stopped", { class: `value ${running ? "state-on" : "state-off"}`, id: "server-state" }),
      figure("Port", status.port || "–"),
      figure("Started", when(status.started) || "–"),
      figure("Sessions", status.sessions.length, { id: "session-count" }),
      figure("Download", rate(status.downloadRate)),
      figure("Upload", rate(status.uploadRate)),
      figure("Store", `${status.store.kind}${status.store.reachable ? "" : " (unreachable)"}`));
    replace(sessions, status.sessions.length === 0
      ? h("tr", {}, h("td", { colspan: 9, class: "muted" }, "No session."))
      : status.sessions.map(sessionRow));
  };
  const soon = () => { if (!pending) pending = setTimeout(refresh, 250); };

  const sessionRow = (session) => h("tr", { "data-session": session.id, "data-user": session.user },
    h("td", { "data-label": "Id" }, session.id),
    h("td", { "data-label": "User" }, session.user || "(not logged in)"),
    h("td", { "data-label": "Address" }, session.address),
    h("td", { "data-label": "Connected" }, when(session.connected)),
    h("td", { "data-label": "Folder" }, session.folder),
    h("td", { "data-label": "Activity" }, session.activity + (session.file ? `: ${session.file}` : "")),
    h("td", { "data-label": "Down", class: "number" }, rate(session.downloadRate)),
    h("td", { "data-label": "Up", class: "number" }, rate(session.uploadRate)),
    h("td", {},
      h("div", { class: "row" },
        h("button", { type: "button", class: "small kick", onclick: () => act(session, "kick") }, "Kick"),
        h("button", { type: "button", class: "small danger ban", onclick: () => act(session, "ban") }, "Ban"))));

  const act = async (session, what) => {
    if (what === "ban" && !window.confirm(`Disconnect ${session.address} and put it on the blacklist?`)) return;
    try {
      await api("POST", `/api/sessions/${session.id}/${what}`);
      notice(what === "kick" ? `Session ${session.id} disconnected.` : `${session.address} banned.`);
    } catch (failure) {
      notice(failure.message);
    }
    refresh();
  };

  switcher.addEventListener("click", async () => {
    switcher.disabled = true;
    try {
      await api("POST", running ? "/api/server/stop" : "/api/server/start");
    } catch (failure) {
      notice(failure.message);
    }
    switcher.disabled = false;
    refresh();
  });

  refresh();
  const timer = setInterval(refresh, 2000);
  const unsubscribe = onEvent(soon);
  return () => { clearInterval(timer); clearTimeout(pending); unsubscribe(); };
}
