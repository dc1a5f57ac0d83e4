// The practice-server simulator that scripts/with-simulator runs for the page tests on
// 127.0.0.1:4004, and its control API. null when the tests run without it.
import { readFileSync } from 'node:fs';
import path from 'node:path';

export function simulator() {
  const stateDir = process.env.ORDALO_SIM_STATE_DIR;
  const controlPort = process.env.ORDALO_SIM_CONTROL_PORT;
  if (!stateDir || !controlPort) {
    return null;
  }
  const control = async (method, route, body) => {
    const response = await fetch(`http://127.0.0.1:${controlPort}/__sim/${route}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      throw new Error(`simulator ${route}: ${answer.error}`);
    }
    return answer;
  };
  return {
    endpoint: 'https://127.0.0.1:4004',
    caPem: readFileSync(path.join(stateDir, 'ca.pem'), 'utf8'),
    reset: () => control('POST', 'reset'),
    acceptTokens: (tokens) => control('POST', 'config', { acceptedTokens: tokens }),
    // The next answer for a path: {path, status, body, ...} as the control API takes it.
    script: (answer) => control('POST', 'script', answer),
    // Every request received: {method, path, headers, body} in arrival order.
    requests: () => control('GET', 'requests'),
  };
}
