// The statistics view: the totals since the first record, and a chart of the files moved
// in each of the last 24 hours, drawn as SVG bars (downloads and uploads side by side).
import { api, h, replace, message, bytes } from "./api.js";

const SVG = "http://www.w3.org/2000/svg";

function svg(tag, attributes = {}, text) {
  const element = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  if (text !== undefined) element.textContent = text;
  return element;
}

// The whole steps of an axis from 0 to at least `top`.
function ticks(top) {
  const rough = Math.max(top, 1) / 4;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 5, 10].map((m) => m * power).find((s) => s >= rough);
  const stepWhole = Math.max(1, Math.round(step));
  const marks = [];
  for (let value = 0; value <= Math.max(top, 1) + stepWhole - 1; value += stepWhole) marks.push(value);
  return marks;
}

export function chart(series) {
  const width = 720, height = 260, left = 44, right = 10, top = 12, bottom = 34;
  const count = series.downloads.length;
  const highest = Math.max(1, ...series.downloads, ...series.uploads);
  const marks = ticks(highest);
  const scaleTop = marks[marks.length - 1];
  const plotWidth = width - left - right, plotHeight = height - top - bottom;
  const slot = plotWidth / count;
  const bar = Math.max(1, slot * 0.38);
  const y = (value) => top + plotHeight - (value / scaleTop) * plotHeight;
  const picture = svg("svg", {
    viewBox: `0 0 ${width} ${height}`, class: "chart", id: "transfer-chart", role: "img",
    "aria-label": "Files downloaded and uploaded in each of the last 24 hours",
  });
  for (const mark of marks) {
    picture.append(svg("line", { x1: left, x2: width - right, y1: y(mark), y2: y(mark), class: "axis" }));
    picture.append(svg("text", { x: left - 6, y: y(mark) + 4, "text-anchor": "end" }, String(mark)));
  }
  for (let i = 0; i < count; i += 1) {
    const x = left + i * slot + slot * 0.1;
    const start = new Date((series.start + i * series.bucketSeconds) * 1000);
    const label = `${String(start.getHours()).padStart(2, "0")}:00`;
    for (const [kind, values, shift] of [["down", series.downloads, 0], ["up", series.uploads, bar]]) {
      const value = values[i];
      const rect = svg("rect", {
        x: x + shift, y: y(value), width: bar, height: Math.max(0, top + plotHeight - y(value)),
        class: kind, "data-hour": i, "data-count": value,
      });
      rect.append(svg("title", {}, `${label}: ${value} ${kind === "down" ? "downloaded" : "uploaded"}`));
      picture.append(rect);
    }
    if (i % 3 === 0 || i === count - 1) {
      picture.append(svg("text", { x: left + i * slot + slot / 2, y: height - 12, "text-anchor": "middle" }, label));
    }
  }
  return picture;
}

export function statisticsView(main) {
  const box = h("div", { class: "message error", hidden: true });
  const totals = h("tbody", { id: "statistics-totals" });
  const picture = h("div", {});
  const load = async () => {
    let reply;
    try {
      reply = await api("GET", "/api/statistics");
    } catch (failure) {
      message(box, failure.message);
      return;
    }
    const rows = [
      ["Connections", reply.connections], ["Logins", reply.logins], ["Failed logins", reply.failedLogins],
      ["Files downloaded", reply.filesDownloaded], ["Downloaded", bytes(reply.bytesDownloaded)],
      ["Files uploaded", reply.filesUploaded], ["Uploaded", bytes(reply.bytesUploaded)],
    ];
    replace(totals, rows.map(([label, value]) => h("tr", {}, h("td", {}, label), h("td", { class: "number" }, value))));
    replace(picture, chart(reply.hourly));
  };
  replace(main, h("h1", {}, "Statistics"), box,
    h("div", { class: "columns" },
      h("div", { class: "card" }, h("h2", {}, "Since the first record"), h("table", {}, totals)),
      h("div", { class: "card" }, h("h2", {}, "Files moved, last 24 hours"),
        h("div", { class: "legend" },
          h("span", {}, h("span", { class: "swatch down" }), "downloaded"),
          h("span", {}, h("span", { class: "swatch up" }), "uploaded")),
        picture)));
  load();
  const timer = setInterval(load, 10000);
  return () => clearInterval(timer);
}
