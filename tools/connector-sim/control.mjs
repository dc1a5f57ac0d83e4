// What a test controls of the simulator on every route: scripted answers per path (they win over
// the model), requests held until released (so a test can change the world while a client
// waits), and the record of every request received. A script or hold names a request's own path
// or its route's path with parameters ("/v1/t2med/patients/:id"). Its inputs are checked against
// their shapes before they arrive here (server.mjs).
import { createRequestLog } from './request-log.mjs';

// Where a script cuts the connection: before the answer, in its body, or after the model answered.
export const CUTS = Object.freeze(['before', 'body', 'after']);

export function createControl() {
  let scripts = new Map(); // "METHOD path" or "* path" -> queued answers
  let holds = new Map(); // "METHOD path" or "* path" -> how many arriving requests to hold
  let held = []; // {method, paths, release, drop}
  let received = createRequestLog();

  // The first key of the map that names the request, by its method or any method.
  const keyFor = (map, method, paths) => paths.flatMap((path) => [`${method} ${path}`, `* ${path}`])
    .find((key) => map.has(key)) ?? null;

  return {
    reset() {
      scripts = new Map();
      holds = new Map();
      // A request still held is answered by nobody: its connection is cut.
      for (const request of held) request.drop();
      held = [];
      received = createRequestLog();
    },
    record(request) {
      received.push(request);
    },
    received: () => received.entries(),

    // {path, method?, status?, code?, body?, headers?, delayMs?, cut?, times?, stringBodyBytes?};
    // `code` answers {error: code}; cut "after" lets the model answer and drops the connection
    // before the answer is written.
    script(input) {
      const key = `${input.method ?? '*'} ${input.path}`;
      if (!scripts.has(key)) scripts.set(key, []);
      const { code, ...answer } = input;
      scripts.get(key).push({ ...answer, ...(code === undefined ? {} : { body: { error: code } }), times: input.times ?? 1 });
    },
    // The next scripted answer for the request, or null when the model answers.
    scriptedAnswer(method, paths) {
      const key = keyFor(scripts, method, paths);
      const queue = key === null ? null : scripts.get(key);
      if (!queue?.length) return null;
      const answer = queue[0];
      answer.times -= 1;
      if (answer.times <= 0) queue.shift();
      if (queue.length === 0) scripts.delete(key);
      return answer;
    },

    hold(input) {
      const key = `${input.method ?? '*'} ${input.path}`;
      holds.set(key, (holds.get(key) ?? 0) + (input.times ?? 1));
    },
    // Whether to hold this request; `proceed` answers it once released, `drop` cuts it.
    holdIfAsked(method, paths, proceed, drop) {
      const key = keyFor(holds, method, paths);
      if (key === null) return false;
      const left = holds.get(key) - 1;
      if (left > 0) holds.set(key, left);
      else holds.delete(key);
      held.push({ method, paths, release: proceed, drop });
      return true;
    },
    heldRequests: () => held.map(({ method, paths }) => ({ method, path: paths[0] })),
    // Releases the held requests of a path; they are answered as the world stands now.
    release(input) {
      const chosen = held.filter((request) => request.paths.includes(input.path) &&
        (input.method === undefined || request.method === input.method));
      held = held.filter((request) => !chosen.includes(request));
      for (const request of chosen) request.release();
      return { released: chosen.length };
    },
  };
}
