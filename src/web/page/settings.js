// The settings view: every setting the API shows, in groups, each with an input of its
// kind; the changed ones are saved together, with the revisions they were read at, and the
// server's own reason is shown when it refuses them (then nothing was changed).
import { api, h, replace, message } from "./api.js";

const GROUPS = [
  ["Network", ["Port", "ListenAddress", "MaxUsers", "ProxyProtocol", "ProxyFrom", "AdminSocket", "Store"]],
  ["Passive mode", ["PassivePortFirst", "PassivePortLast", "PassiveAddress"]],
  ["TLS", ["TlsCertFile", "TlsKeyFile", "TlsForLogin", "TlsForData", "TlsDataFreshSessions", "TlsImplicitPort"]],
  ["Logins", ["LoginDelay", "LoginTimeout", "LoginCommands", "AutoBan", "Attempts", "Span", "Duration",
    "PasswordHashCost", "LoginCacheSeconds", "ReversiblePasswords", "AccountsKey"]],
  ["Transfers", ["MaxDown", "MaxUp", "MinTransferRate", "MinTransferRateSeconds"]],
  ["Messages", ["Greeting", "Bye", "Language"]],
  ["Logs", ["LogPath", "BinLogPath", "TransferLogMaxSize", "TransferLogKeep", "Journal", "Stats"]],
  ["Web administration and metrics", ["WebAdminAddress", "WebAdminPlainHttp", "MetricsAddress", "WebAdminIdleSeconds"]],
];

function groupOf(name) {
  for (const [group, names] of GROUPS) if (names.includes(name)) return group;
  return "Other";
}

function inputFor(setting) {
  const id = `setting-${setting.name}`;
  if (setting.kind === "bool") return h("input", { type: "checkbox", id, checked: setting.value });
  if (setting.kind === "int") return h("input", { type: "number", id, step: 1, value: setting.value });
  return h("input", { type: "text", id, value: setting.value, autocomplete: "off" });
}

function valueOf(setting, input) {
  if (setting.kind === "bool") return input.checked;
  if (setting.kind === "int") return input.value.trim() === "" ? NaN : Number(input.value);
  return input.value;
}

export function settingsView(main) {
  const form = h("form", { id: "settings-form" });
  const box = h("div", { class: "message error", id: "settings-message", hidden: true });
  const save = h("button", { type: "submit", id: "settings-save", disabled: true }, "Save changes");
  let fields = [];

  const changed = () => fields.filter((field) => valueOf(field.setting, field.input) !== field.setting.value);
  const mark = () => {
    for (const field of fields) {
      field.input.classList.toggle("changed", valueOf(field.setting, field.input) !== field.setting.value);
      field.input.classList.remove("invalid");
    }
    save.disabled = changed().length === 0;
  };

  const load = async () => {
    let reply;
    try {
      reply = await api("GET", "/api/settings");
    } catch (failure) {
      replace(form, box);
      message(box, failure.message);
      return;
    }
    fields = reply.settings.map((setting) => ({ setting, input: inputFor(setting) }));
    const groups = new Map([...GROUPS.map(([group]) => [group, []]), ["Other", []]]);
    for (const field of fields) groups.get(groupOf(field.setting.name)).push(field);
    replace(form);
    for (const [group, members] of groups) {
      if (members.length === 0) continue;
      form.append(h("div", { class: "card" }, h("h2", {}, group),
        h("div", { class: "form-grid" }, members.map((field) =>
          h("label", { class: "field" }, h("span", {}, field.setting.name), field.input)))));
    }
    form.append(h("div", { class: "card" }, box, h("div", { class: "row" }, save)));
    mark();
  };

  form.addEventListener("input", mark);
  form.addEventListener("change", mark);
  form.addEventListener("submit", async (event) => {
    event.preventDefault();
    const settings = {};
    const revisions = {};
    for (const field of changed()) {
      const value = valueOf(field.setting, field.input);
      if (Number.isNaN(value)) {
        message(box, `${field.setting.name} takes a whole number`);
        return;
      }
      settings[field.setting.name] = value;
      revisions[field.setting.name] = field.setting.revision;
    }
    try {
      const reply = await api("PUT", "/api/settings", { settings, revisions });
      await load();
      message(box, `Saved ${reply.changed} setting${reply.changed === 1 ? "" : "s"}.`, "done");
    } catch (failure) {
      message(box, failure.message);
      // The server's reason starts with the name of the setting at fault.
      const named = fields.find((field) => failure.message.startsWith(`${field.setting.name} `));
      if (named) {
        named.input.classList.add("invalid");
        named.input.focus();
      }
    }
  });

  replace(main, h("h1", {}, "Settings"), form);
  load();
  return null;
}
