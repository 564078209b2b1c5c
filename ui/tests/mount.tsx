// The whole window over a fresh fake native side with the fixture project, for the screen tests.
import { settle } from "./dom";
import { render, type ComponentChildren } from "preact";
import { Native } from "../src/native";
import { Store, StoreContext } from "../src/store";
import { App } from "../src/ui/App";
import { FakeNative } from "../dev/fake";
import { fixture } from "../dev/fixture";

export interface Mounted {
  fake: FakeNative;
  store: Store;
  host: HTMLElement;
  unmount(): void;
  // The project requests with this tag that reached the native side, in order.
  requests(tag: string): Array<{ name: string; args: Record<string, unknown> }>;
}

export async function mount(wrap: (app: ComponentChildren) => ComponentChildren = (app) => app): Promise<Mounted> {
  const fake = new FakeNative(fixture());
  const store = new Store(new Native(fake));
  const host = document.createElement("div");
  document.body.appendChild(host);
  render(<StoreContext.Provider value={store}>{wrap(<App />)}</StoreContext.Provider>, host);
  await store.start();
  await settle();
  return {
    fake,
    store,
    host,
    unmount() {
      render(null, host);
      host.remove();
      store.stop();
    },
    requests: (tag) =>
      fake.calls.filter((c) => c.name === "project_request" && (c.args.request as { request: string }).request === tag),
  };
}
