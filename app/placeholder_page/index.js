// Stands in for the page until it is built: shows the engine state the native side reports.
import { invoke, listen } from "./framework.js";

const app = document.getElementById("app");
app.style.cssText = "font: 16px sans-serif; padding: 2em; color: #223; background: #eef";
app.textContent = "Rovoroduv Rezaz — starting…";

listen("rezaz:status", ({ payload }) => {
  app.textContent = `Rovoroduv Rezaz — engine ${payload.state}${payload.message ? `: ${payload.message}` : ""}`;
});
invoke("get_status").then((status) => {
  app.textContent = `Rovoroduv Rezaz — engine ${status.state}`;
});
