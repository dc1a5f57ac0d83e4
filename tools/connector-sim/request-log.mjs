// A log of received requests that tests read, kept within a number of requests and a number of
// body characters: the oldest requests drop out first, so a long run or large uploads cannot grow
// the simulator without end. No test run keeps more than a few hundred requests between resets.
export const LOG_LIMITS = Object.freeze({ requests: 10_000, bodyCharacters: 64 * 1024 * 1024 });

export function createRequestLog({ requests = LOG_LIMITS.requests, bodyCharacters = LOG_LIMITS.bodyCharacters } = {}) {
  let kept = [];
  let characters = 0;
  return {
    // request: {method, path, headers, body: text}.
    push(request) {
      kept.push(request);
      characters += request.body.length;
      let dropped = 0;
      while (kept.length - dropped > requests || characters > bodyCharacters) {
        characters -= kept[dropped].body.length;
        dropped += 1;
      }
      if (dropped > 0) kept = kept.slice(dropped);
    },
    entries: () => kept,
  };
}
