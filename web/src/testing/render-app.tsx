import { render } from "@testing-library/react";
import { App } from "@/app/app";

/**
 * Renders the whole front end at a path, as the window would load it; with
 * `state`, as a page that navigated there with that route state.
 */
export function renderApp(path = "/", state?: unknown) {
  window.history.replaceState(state === undefined ? {} : { usr: state, key: "test", idx: 0 }, "", path);
  return render(<App />);
}
