// The users view: the accounts, each with its folders and rights, its limits and its
// password; added, changed and deleted through the API (a change names the revision it
// started from, so someone else's change in between is refused, not overwritten).
import { api, h, replace, message, notice, bytes } from "./api.js";

const RIGHTS = ["read", "write", "delete", "append", "create", "list", "remove", "subdirs"];
const LIMITS = [
  ["maxLogins", "Logins at once (-1: no limit)"],
  ["maxLoginsPerIp", "Logins per address (-1: no limit)"],
  ["ratio", "Ratio (0: none)"],
  ["timeoutSeconds", "Idle time-out, seconds"],
  ["maxDownloadKBps", "Download limit, KB/s"],
  ["maxUploadKBps", "Upload limit, KB/s"],
];

function rightsBoxes(chosen) {
  const have = new Set((chosen || "").split(",").filter(Boolean));
  return h("div", { class: "rights" }, RIGHTS.map((right) =>
    h("label", {}, h("input", { type: "checkbox", value: right, checked: have.has(right) }), ` ${right}`)));
}

function rightsOf(box) {
  return [...box.querySelectorAll("input:checked")].map((input) => input.value).join(",");
}

function folderRow(folder) {
  const path = h("input", { type: "text", class: "folder-path", value: folder.path, placeholder: "/srv/ftp/name" });
  const rights = rightsBoxes(folder.rights);
  const row = h("div", { class: "folder" },
    h("div", { class: "row" }, path,
      h("button", { type: "button", class: "small quiet", onclick: () => row.remove() }, "Remove")),
    rights);
  row.read = () => ({ path: path.value.trim(), rights: rightsOf(rights) });
  return row;
}

export function usersView(main) {
  const list = h("tbody", { id: "users" });
  const editor = h("div", { class: "card", id: "user-editor" });
  const listError = h("div", { class: "message error", hidden: true });
  let selected = "";

  const load = async () => {
    let reply;
    try {
      reply = await api("GET", "/api/users");
    } catch (failure) {
      message(listError, failure.message);
      return;
    }
    message(listError, "");
    replace(list, reply.users.map((user) => h("tr", {
      "data-user": user.name, class: user.name === selected ? "selected" : null,
      onclick: () => edit(user.name),
    },
      h("td", { "data-label": "User" }, h("a", { href: "#users", onclick: (e) => e.preventDefault() }, user.name)),
      h("td", { "data-label": "Folders" }, user.folders.map((f) => f.path).join(", ") || "–"),
      h("td", { "data-label": "Down", class: "number" }, bytes(user.downloadedBytes)),
      h("td", { "data-label": "Up", class: "number" }, bytes(user.uploadedBytes)))));
    if (reply.users.length === 0) replace(list, h("tr", {}, h("td", { colspan: 4, class: "muted" }, "No user.")));
  };

  const addForm = () => {
    const name = h("input", { type: "text", id: "new-user-name", required: true, autocomplete: "off" });
    const password = h("input", { type: "password", id: "new-user-password", autocomplete: "new-password" });
    const folder = h("input", { type: "text", id: "new-user-folder", placeholder: "/srv/ftp/name" });
    const rights = rightsBoxes("read,list,subdirs");
    const box = h("div", { class: "message error", hidden: true });
    const form = h("form", { id: "add-user" },
      h("h2", {}, "Add a user"),
      h("div", { class: "form-grid" },
        h("label", { class: "field" }, h("span", {}, "Name"), name),
        h("label", { class: "field" }, h("span", {}, "Password"), password),
        h("label", { class: "field" }, h("span", {}, "Folder"), folder)),
      rights, box,
      h("div", { class: "row" }, h("button", { type: "submit", id: "add-user-submit" }, "Add")));
    form.addEventListener("submit", async (event) => {
      event.preventDefault();
      const body = { name: name.value.trim() };
      if (password.value) body.password = password.value;
      if (folder.value.trim()) body.folders = [{ path: folder.value.trim(), rights: rightsOf(rights) }];
      try {
        await api("POST", "/api/users", body);
        notice(`User ${body.name} added.`);
        selected = body.name;
        await load();
        edit(body.name);
      } catch (failure) {
        message(box, failure.message);
      }
    });
    return form;
  };

  const edit = async (name) => {
    selected = name;
    for (const row of list.querySelectorAll("tr")) row.classList.toggle("selected", row.dataset.user === name);
    let user;
    try {
      user = await api("GET", `/api/users/${encodeURIComponent(name)}`);
    } catch (failure) {
      replace(editor, h("div", { class: "message error" }, failure.message), addForm());
      return;
    }
    const folders = h("div", { id: "user-folders" }, user.folders.map(folderRow));
    const limits = LIMITS.map(([key, label]) => {
      const input = h("input", { type: "number", step: 1, min: -1, value: user[key], "data-key": key });
      return { key, input, field: h("label", { class: "field" }, h("span", {}, label), input) };
    });
    const box = h("div", { class: "message error", hidden: true });
    const password = h("input", { type: "password", id: "user-password", autocomplete: "new-password" });
    const passwordBox = h("div", { class: "message error", hidden: true });
    const save = async () => {
      const body = { revision: user.revision, folders: [...folders.children].map((row) => row.read()) };
      for (const limit of limits) body[limit.key] = Number.parseInt(limit.input.value, 10);
      try {
        await api("PUT", `/api/users/${encodeURIComponent(name)}`, body);
        notice(`User ${name} saved.`);
        await load();
        edit(name);
      } catch (failure) {
        message(box, failure.message);
      }
    };
    const setPassword = async () => {
      try {
        await api("PUT", `/api/users/${encodeURIComponent(name)}/password`, { password: password.value });
        password.value = "";
        message(passwordBox, "The password is set.", "done");
      } catch (failure) {
        message(passwordBox, failure.message);
      }
    };
    const remove = async () => {
      if (!window.confirm(`Delete the user ${name}?`)) return;
      try {
        await api("DELETE", `/api/users/${encodeURIComponent(name)}`);
        notice(`User ${name} deleted.`);
        selected = "";
        replace(editor, addForm());
        load();
      } catch (failure) {
        message(box, failure.message);
      }
    };
    replace(editor,
      h("h2", {}, `User ${name}`),
      h("p", { class: "muted" }, user.hasPassword ? "Has a password." : "No password: anyone may log in as this user."),
      h("h2", {}, "Folders and rights"), folders,
      h("div", { class: "row" },
        h("button", { type: "button", class: "quiet", onclick: () => folders.append(folderRow({ path: "", rights: "read,list" })) }, "Add a folder")),
      h("h2", {}, "Limits"),
      h("div", { class: "form-grid" }, limits.map((limit) => limit.field)),
      box,
      h("div", { class: "row" },
        h("button", { type: "button", id: "user-save", onclick: save }, "Save"),
        h("button", { type: "button", class: "danger", id: "user-delete", onclick: remove }, "Delete"),
        h("button", { type: "button", class: "quiet", onclick: () => { selected = ""; replace(editor, addForm()); load(); } }, "Add another user")),
      h("h2", {}, "Password"),
      h("div", { class: "row" }, password,
        h("button", { type: "button", id: "user-password-set", onclick: setPassword }, "Set the password")),
      passwordBox);
  };

  replace(main,
    h("h1", {}, "Users"),
    h("div", { class: "columns" },
      h("div", { class: "card scroll" }, listError,
        h("table", { class: "cards" },
          h("thead", {}, h("tr", {}, h("th", {}, "User"), h("th", {}, "Folders"),
            h("th", { class: "number" }, "Down"), h("th", { class: "number" }, "Up"))),
          list)),
      editor));
  replace(editor, addForm());
  load();
  return null;
}
