// Serves the built front end on 127.0.0.1 the way the shell's asset protocol
// does: the exact path, then path + ".html", then path + "/index.html", then
// the entry page.
import { createServer } from "node:http";
import { readFile, stat } from "node:fs/promises";
import path from "node:path";

const types = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".ttf": "font/ttf",
  ".json": "application/json",
  ".svg": "image/svg+xml",
};

async function isFile(file) {
  try {
    return (await stat(file)).isFile();
  } catch {
    return false;
  }
}

export async function serveDist(dist) {
  const root = path.resolve(dist);
  const server = createServer(async (req, res) => {
    try {
      let rel = decodeURIComponent(new URL(req.url, "http://x").pathname).replace(/\/+$/, "");
      const candidates = [rel, `${rel}.html`, `${rel}/index.html`, "/index.html"];
      for (const candidate of candidates) {
        const file = path.resolve(root, `.${candidate}`);
        if (!file.startsWith(root) || !(await isFile(file))) continue;
        res.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
        res.end(await readFile(file));
        return;
      }
      res.writeHead(404).end();
    } catch {
      res.writeHead(500).end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}
