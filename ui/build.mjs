// Builds the window's front end into dist/: index.html, one style sheet, one script. With --dev it
// builds the development harness (a fake native side) into dev-dist/ instead; that never ships.
import { build } from "esbuild";
import { cpSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";

const dev = process.argv.includes("--dev");
const out = dev ? "dev-dist" : "dist";
rmSync(out, { recursive: true, force: true });
mkdirSync(out, { recursive: true });

await build({
  entryPoints: { app: dev ? "dev/harness.tsx" : "src/main.tsx" },
  outdir: out,
  bundle: true,
  format: "iife",
  target: ["safari16"],
  minify: !dev,
  sourcemap: dev ? "inline" : false,
  jsx: "automatic",
  jsxImportSource: "preact",
  legalComments: "none",
  logLevel: "warning",
  define: { "process.env.NODE_ENV": dev ? '"development"' : '"production"' },
});

const html = readFileSync("index.html", "utf8");
writeFileSync(`${out}/index.html`, html);
cpSync("public", out, { recursive: true });
