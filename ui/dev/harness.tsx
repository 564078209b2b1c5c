// The development harness: the real front end over the fake native side, for looking at the
// screens in a browser. Built by `npm run dev` into dev-dist/; never shipped.
import "./install";
import "../src/main";
