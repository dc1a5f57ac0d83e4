// What a test controls of the simulator: scripted answers per path (they win over the model),
// requests held until released (so a test can change the world while a client waits), and the
// record of every request received.
export function createControl() {
  let scripts = new Map(); // "METHOD path" or "* path" -> queued answers
  let holds = new Map(); // "METHOD path" or "* path" -> how many arriving requests to hold
  let held = []; // {method, path, release}
  let received = [];

  const take = (map, method, pathname) => {
    for (const key of [`${method} ${pathname}`, `* ${pathname}`]) {
      if (map.has(key)) return key;
    }
    return null;
  };

  return {
    reset() {
      scripts = new Map();
      holds = new Map();
      // A request still held is answered by nobody: its connection is cut.
      for (const request of held) request.drop();
      held = [];
      received = [];
    },
    record(request) {
      received.push(request);
    },
    received: () => received,

    script(input) {
      if (typeof input.path !== 'string' || !input.path.startsWith('/')) {
        throw new Error('script needs a path beginning with /');
      }
      const key = `${input.method ?? '*'} ${input.path}`;
      if (!scripts.has(key)) scripts.set(key, []);
      scripts.get(key).push({ ...input, times: input.times ?? 1 });
    },
    // The next scripted answer for the request, or null when the model answers.
    scriptedAnswer(method, pathname) {
      for (const key of [`${method} ${pathname}`, `* ${pathname}`]) {
        const queue = scripts.get(key);
        if (queue?.length) {
          const answer = queue[0];
          answer.times -= 1;
          if (answer.times <= 0) queue.shift();
          return answer;
        }
      }
      return null;
    },

    hold(input) {
      if (typeof input.path !== 'string' || !input.path.startsWith('/')) {
        throw new Error('hold needs a path beginning with /');
      }
      const key = `${input.method ?? '*'} ${input.path}`;
      holds.set(key, (holds.get(key) ?? 0) + (input.times ?? 1));
    },
    // Whether to hold this request; `proceed` answers it once released, `drop` cuts it.
    holdIfAsked(method, pathname, proceed, drop) {
      const key = take(holds, method, pathname);
      if (key === null) return false;
      const left = holds.get(key) - 1;
      if (left > 0) holds.set(key, left);
      else holds.delete(key);
      held.push({ method, path: pathname, release: proceed, drop });
      return true;
    },
    heldRequests: () => held.map(({ method, path }) => ({ method, path })),
    // Releases the held requests of a path; they are answered as the world stands now.
    release(input) {
      const chosen = held.filter((request) => request.path === input.path &&
        (input.method === undefined || request.method === input.method));
      held = held.filter((request) => !chosen.includes(request));
      for (const request of chosen) request.release();
      return { released: chosen.length };
    },
  };
}
