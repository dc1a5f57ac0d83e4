// The practice-server simulator that scripts/with-simulator runs for the page tests on
// 127.0.0.1:4004, and its control API on ORDALO_SIM_CONTROL_PORT. null when the tests run
// without it.
//
//   const sim = simulator();
//   await sim.reset();
//   await sim.control('POST', '/__sim/scenario', {...});
import { readFileSync } from 'node:fs';
import path from 'node:path';

export function simulator() {
  const stateDir = process.env.ORDALO_SIM_STATE_DIR;
  const controlPort = process.env.ORDALO_SIM_CONTROL_PORT;
  if (!stateDir || !controlPort) {
    return null;
  }
  const control = async (method, route, body) => {
    const response = await fetch(`http://127.0.0.1:${controlPort}${route}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const answer = await response.json();
    if (!response.ok) {
      throw new Error(`simulator ${route}: ${JSON.stringify(answer)}`);
    }
    return answer;
  };
  return {
    endpoint: 'https://127.0.0.1:4004',
    caFile: path.join(stateDir, 'ca.pem'),
    caPem: readFileSync(path.join(stateDir, 'ca.pem'), 'utf8'),
    // Everything the simulator wrote to its console (scripts/with-simulator keeps it).
    log: () => readFileSync(path.join(stateDir, '..', 'sim.log'), 'utf8'),
    control,
    reset: () => control('POST', '/__sim/reset'),
    acceptTokens: (tokens) => control('POST', '/__sim/devices/config', { acceptedTokens: tokens }),
    // The next answer for a path: {path, status, body, ...} as the control API takes it.
    script: (answer) => control('POST', '/__sim/script', answer),
    // Every request received: {method, path, headers, body} in arrival order.
    requests: () => control('GET', '/__sim/requests'),
  };
}
