// A stand-in for a local Ollama server on loopback: answers POST /api/generate with the text the
// test gives, and can hold the answer until the test releases it. The program reaches it
// through OLLAMA_HOST.
import { createServer } from "node:http";

export async function startFakeOllama() {
  const requests = [];
  let reply = "{}";
  let held = null; // { promise, release }
  const waiting = [];

  const server = createServer((request, response) => {
    let body = "";
    request.setEncoding("utf8");
    request.on("data", (chunk) => (body += chunk));
    request.on("end", async () => {
      if (request.method !== "POST" || request.url !== "/api/generate") {
        response.writeHead(404).end();
        return;
      }
      const parsed = JSON.parse(body);
      requests.push(parsed);
      for (const resolve of waiting.splice(0)) {
        resolve(parsed);
      }
      if (held) {
        await held.promise;
      }
      response.writeHead(200, { "Content-Type": "application/json" });
      response.end(JSON.stringify({ model: parsed.model, response: reply, done: true }));
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();

  return {
    host: `127.0.0.1:${port}`,
    requests,
    // The answer text of the next requests (the provider's "response" field).
    answer(text) {
      reply = text;
    },
    // Holds answers until release() is called.
    hold() {
      let release;
      const promise = new Promise((resolve) => (release = resolve));
      held = { promise, release };
    },
    release() {
      held?.release();
      held = null;
    },
    // Resolves with the next request's body (or the last one, if one came already).
    nextRequest() {
      return new Promise((resolve) => waiting.push(resolve));
    },
    close() {
      held?.release();
      server.closeAllConnections?.();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}
