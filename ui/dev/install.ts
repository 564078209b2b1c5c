// Puts the fake native side where the window's shell would put the real one.
import { FakeNative } from "./fake";
import { fixture, PICTURES } from "./fixture";

const params = new URLSearchParams(location.search);
const fake = new FakeNative(fixture());
fake.convertFileSrc = (path: string) => {
  const rel = path.slice(fake.root.length + 1);
  const picture = PICTURES[rel];
  return picture && fake.files.has(rel) ? `data:image/svg+xml;charset=utf-8,${encodeURIComponent(picture)}` : `http://127.0.0.1:9/${encodeURIComponent(rel)}`;
};
window.__CORVALEN__ = fake;
(window as unknown as { fake: FakeNative }).fake = fake;

// Scenarios for screenshots: ?route=settings, ?route=corvalen/Script.md, ?agent=1 (an agent edit
// arrives a moment after start).
const route = params.get("route");
if (route) {
  setTimeout(() => {
    const store = (window as unknown as { store?: { openSettings(): void; openPath(p: string): void } }).store;
    if (!store) return;
    if (route === "settings") store.openSettings();
    else store.openPath(route);
  }, 300);
}
