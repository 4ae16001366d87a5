// The web administration page in Debian's Chromium (headless, driven by playwright-core):
// a login, a user added with a folder, curl logged in by FTP as that user and seen live,
// kicked from the page; a setting changed and read back, a refused value with the
// server's reason; the refusals of a wrong CSRF token, a missing cookie and an expired
// session; a screenshot of every page, at desktop and at phone width. Run by
// web_browser_test.py, which starts the server; the environment says where.
"use strict";
const assert = require("node:assert/strict");
const { spawn, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");

const { chromium } = require(path.join(process.env.VEMO_NODE_MODULES, "playwright-core"));
const URL = process.env.VEMO_URL;
const FTP_PORT = process.env.VEMO_FTP_PORT;
const FOLDER_PATH = process.env.VEMO_FOLDER_PATH;  // the new user's folder on disk
const FOLDER_NAME = path.basename(FOLDER_PATH);    // its name in the user's root
const SHOTS = process.env.VEMO_SHOTS;
const IDLE_SECONDS = Number(process.env.VEMO_IDLE_SECONDS);
const ADMIN = "root";
const PASSWORD = process.env.VEMO_ADMIN_PASSWORD;

function step(text) { console.log(`[${new Date().toISOString().slice(11, 23)}] ${text}`); }

async function shoot(page, name) {
  await page.waitForTimeout(300);  // the last answer drawn
  await page.screenshot({ path: path.join(SHOTS, `${name}.png`), fullPage: true });
}

async function view(page, name) {
  await page.click(`#nav a[data-view="${name}"]`);
  await page.waitForSelector(`#nav a.current[data-view="${name}"]`);
}

async function main() {
  fs.mkdirSync(SHOTS, { recursive: true });
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"], timeout: 20000,
  });
  const problems = [];
  let curl = null;
  try {
    const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 860 } });
    context.setDefaultTimeout(10000);
    const page = await context.newPage();
    page.on("dialog", (dialog) => dialog.accept());
    page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
    // A content-policy violation (an inline script or style, a load from elsewhere) is
    // a console error in Chromium.
    page.on("console", (message) => {
      if (message.type() === "error" && !/status of 4\d\d/.test(message.text())) problems.push(`console: ${message.text()}`);
    });

    step("login: a wrong password is refused with the server's reason");
    await page.goto(URL);
    await page.waitForSelector("#login-form");
    await shoot(page, "0-login");
    await page.fill("#login-name", ADMIN);
    await page.fill("#login-password", "not-the-password");
    await page.click("#login-submit");
    await page.waitForSelector("#login-form .message.error:not([hidden])");
    assert.match(await page.textContent("#login-form .message.error"), /wrong name or password/);
    await page.fill("#login-password", PASSWORD);
    await page.click("#login-submit");
    await page.waitForSelector("#server-state");
    assert.equal(await page.textContent("#server-state"), "running");
    const cookies = await context.cookies();
    const session = cookies.find((c) => c.name === "vemo_session");
    assert.ok(session && session.httpOnly && session.secure && session.sameSite === "Strict", JSON.stringify(cookies));

    step("users: add carol with a folder, then give her a download limit");
    await view(page, "users");
    await page.fill("#new-user-name", "carol");
    await page.fill("#new-user-password", "carol-secret");
    await page.fill("#new-user-folder", FOLDER_PATH);
    await page.click("#add-user-submit");
    await page.waitForSelector('#users tr[data-user="carol"]');
    await page.waitForSelector("#user-save");
    assert.equal(await page.inputValue("#user-folders .folder-path"), FOLDER_PATH);
    await page.fill('input[data-key="maxDownloadKBps"]', "200");
    await page.click("#user-save");
    await page.waitForFunction(() => document.querySelector('input[data-key="maxDownloadKBps"]')?.value === "200" &&
      document.querySelector("#notice")?.textContent.includes("saved"));
    await shoot(page, "2-users");

    step("ftp: curl downloads a small file whole as carol, then holds a slow download");
    const small = spawnSync("curl", ["-s", "-S", "--max-time", "10", "-o", "/dev/null",
      `ftp://carol:carol-secret@127.0.0.1:${FTP_PORT}/${FOLDER_NAME}/small.bin`], { encoding: "utf8" });
    assert.equal(small.status, 0, `curl: ${small.stderr}`);
    curl = spawn("curl", ["-s", "-S", "--max-time", "60", "-o", "/dev/null",
      `ftp://carol:carol-secret@127.0.0.1:${FTP_PORT}/${FOLDER_NAME}/large.bin`], { stdio: "ignore" });
    const curlEnded = new Promise((resolve) => curl.on("exit", (code) => resolve(code)));

    step("status: the session shows up live, downloading");
    await view(page, "status");
    await page.waitForSelector('#sessions tr[data-user="carol"]', { timeout: 15000 });
    await page.waitForFunction(() => document.querySelector('#sessions tr[data-user="carol"]')?.textContent.includes("downloading"));
    // Its speed, measured by the server once a second, shows up too.
    await page.waitForFunction(() => /^[1-9]/.test(document.querySelector('#sessions tr[data-user="carol"] td[data-label="Down"]')?.textContent || ""));
    await shoot(page, "1-status");

    step("status: kick it; curl's transfer ends unfinished");
    await page.click('#sessions tr[data-user="carol"] button.kick');
    await page.waitForSelector('#sessions tr[data-user="carol"]', { state: "detached", timeout: 10000 });
    const code = await Promise.race([curlEnded, new Promise((r) => setTimeout(() => r("still running"), 10000))]);
    assert.notEqual(code, 0, "curl finished a download that was kicked");
    assert.notEqual(code, "still running");
    curl = null;

    step("settings: a value the server refuses shows its reason; one it takes reads back");
    await view(page, "settings");
    await page.waitForSelector("#setting-MaxUsers");
    for (const name of ["TlsCertFile", "PassivePortFirst", "PassiveAddress", "ListenAddress", "WebAdminIdleSeconds"]) {
      assert.ok(await page.$(`#setting-${name}`), `${name} is on the page`);
    }
    await page.fill("#setting-PassivePortFirst", "70000");
    await page.click("#settings-save");
    await page.waitForSelector("#settings-message.error:not([hidden])");
    assert.match(await page.textContent("#settings-message"), /PassivePortFirst/);
    await shoot(page, "3-settings");
    await page.fill("#setting-PassivePortFirst", "50000");
    await page.fill("#setting-MaxUsers", "42");
    await page.click("#settings-save");
    await page.waitForSelector("#settings-message.done");
    await page.reload();
    await view(page, "settings");
    await page.waitForSelector("#setting-MaxUsers");
    assert.equal(await page.inputValue("#setting-MaxUsers"), "42");
    assert.equal(await page.inputValue("#setting-PassivePortFirst"), "50000");

    step("blacklist: add an address");
    await view(page, "blacklist");
    await page.fill("#ban-address", "192.0.2.7");
    await page.click("#ban-form button");
    await page.waitForSelector('#blacklist tr[data-address="192.0.2.7"]');
    await shoot(page, "4-blacklist");

    step("statistics: the chart counts the download of this hour");
    await view(page, "statistics");
    await page.waitForSelector('#transfer-chart rect.down[data-hour="23"]');
    assert.ok(Number(await page.getAttribute('#transfer-chart rect.down[data-hour="23"]', "data-count")) >= 1);
    await shoot(page, "5-statistics");

    step("log: the events of the stream, carol's among them");
    await view(page, "log");
    await page.waitForFunction(() => document.querySelector("#log-lines")?.textContent.includes("carol"));
    await shoot(page, "6-log");

    step("phone width: one column");
    await page.setViewportSize({ width: 390, height: 844 });
    await view(page, "status");
    await page.waitForSelector("#server-state");
    const columns = await page.evaluate(() => getComputedStyle(document.querySelector(".figures")).gridTemplateColumns.split(" ").length);
    assert.ok(columns <= 2, `${columns} columns at phone width`);
    await view(page, "users");
    await page.waitForSelector('#users tr[data-user="carol"]');
    const [list, editor] = await page.evaluate(() => [...document.querySelectorAll(".columns > *")].map((e) => e.getBoundingClientRect().left));
    assert.equal(list, editor, "the users' list and editor stand one under the other");
    await shoot(page, "7-phone-users");
    await page.setViewportSize({ width: 1280, height: 860 });

    step("refusals: a wrong CSRF token, a missing cookie");
    const wrongToken = await page.evaluate(async () => (await fetch("/api/settings", {
      method: "PUT", headers: { "Content-Type": "application/json", "X-CSRF-Token": "f".repeat(64) },
      body: JSON.stringify({ settings: { MaxUsers: 7 } }),
    })).status);
    assert.equal(wrongToken, 403);
    const stranger = await browser.newContext({ ignoreHTTPSErrors: true });
    const bare = await stranger.newPage();
    await bare.goto(URL);
    await bare.waitForSelector("#login-form");
    const noCookie = await bare.evaluate(async () => (await fetch("/api/status")).status);
    assert.equal(noCookie, 401);
    await stranger.close();

    step(`expired session: ${IDLE_SECONDS + 2} s without a request`);
    await view(page, "blacklist");  // a view that asks nothing by itself
    await page.waitForTimeout((IDLE_SECONDS + 2) * 1000);
    await view(page, "users");
    await page.waitForSelector("#login-form .message.error:not([hidden])");
    assert.match(await page.textContent("#login-form .message.error"), /session has ended/);
    const expired = await page.evaluate(async () => (await fetch("/api/status")).status);
    assert.equal(expired, 401);
    assert.deepEqual(problems, []);
    step("done");
  } finally {
    if (curl) curl.kill();
    await browser.close();
  }
}

main().then(() => process.exit(0), (error) => {
  console.error(error);
  process.exit(1);
});
