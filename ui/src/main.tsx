// Entry of the window's front end.

import { render } from "preact";
import { connect } from "./native";
import { Store, StoreContext } from "./store";
import { App } from "./ui/App";
import "./styles.css";
import "./media.css";

const store = new Store(connect());
render(
  <StoreContext.Provider value={store}>
    <App />
  </StoreContext.Provider>,
  document.getElementById("app")!,
);
void store.start();
if (process.env.NODE_ENV !== "production") (window as unknown as { store: Store }).store = store;
