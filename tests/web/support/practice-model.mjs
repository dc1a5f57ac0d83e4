// The simulator's practice server in the test's own process, without a network: the areas answer
// a request as the HTTPS server would.
//
//   const model = practiceModel(scenario, { tokens: [TOKEN] });
//   model.call('POST', '/v1/t2med/chart-login', {...}, { token: TOKEN, session });
import { areas } from '../../../tools/connector-sim/areas/index.mjs';
import { createPracticeServer } from '../../../tools/connector-sim/practice-server.mjs';

// The answer to a body or query that strays from its route's shape: 400 with the route's code and
// the JSON pointer of the field at fault ("" the whole body, "?name" a query parameter).
export const unfit = (error, field) => ({ status: 400, body: { error, field } });

export function practiceModel(scenario, { tokens = [], areaList = areas } = {}) {
  const server = createPracticeServer({ areas: areaList, scenario });
  server.world.devices?.replace(tokens);
  // body: a string is sent as is, anything else as JSON, undefined as no body.
  const call = (method, url, body, { token = tokens[0], session } = {}) => server.answer({
    method,
    url,
    headers: {
      ...(token ? { authorization: `Bearer ${token}` } : {}),
      ...(session ? { 'x-norvi-user-session': session } : {}),
    },
    body: body === undefined ? '' : typeof body === 'string' ? body : JSON.stringify(body),
  });
  return { server, world: server.world, call };
}
