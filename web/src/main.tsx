import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/index.css";
import "./lib/ipc";
import { App } from "./app/app";

// The window opens the entry page by its file name; its route is "/".
if (window.location.pathname === "/index.html") {
  window.history.replaceState(window.history.state, "", `/${window.location.search}${window.location.hash}`);
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
