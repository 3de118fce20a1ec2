import { render } from "@testing-library/react";
import { App } from "@/app/app";

/** Renders the whole front end at a path, as the window would load it. */
export function renderApp(path = "/") {
  window.history.replaceState({}, "", path);
  return render(<App />);
}
