// The practice server without its network: the areas' models (the world), their routes and their
// control paths, and a request log per area. server.mjs serves it over HTTPS; tests may also call
// it directly.
//
// An area is {name, seed, routes, control?, keepsStateOnScenario?} (see README.md):
//   seed(scenario, world)   its model, from the scenario; `world` holds the areas listed before it
//   routes                  [{method, path, before?, body?, invalid?, query?, encoding?, answer}]
//   control                 [{method, path, alias?, body?, answer(input, {world, host})}] under
//                           /__sim/<name>/…; `body` the shape of its input (none: {} or nothing),
//                           `alias` keeps an earlier path of the control working
import { withinBoundary } from './fault-boundary.mjs';
import { createRequestLog } from './request-log.mjs';
import { createRouter } from './router.mjs';
import { controlHandler, ENCODINGS, refuse, requestCheck } from './validate.mjs';

const AREA_NAME = /^[a-z][a-z-]*$/;

function checkArea(area) {
  if (!AREA_NAME.test(area.name ?? '')) throw new Error(`connector-sim: an area needs a name of a-z and -, not ${area.name}`);
  if (typeof area.seed !== 'function' || !Array.isArray(area.routes)) {
    throw new Error(`connector-sim: area ${area.name} needs seed() and routes`);
  }
  const own = `/__sim/${area.name}`;
  for (const entry of area.control ?? []) {
    if (entry.path !== own && !entry.path.startsWith(`${own}/`)) {
      throw new Error(`connector-sim: the control path ${entry.path} of ${area.name} belongs under ${own}/`);
    }
    if (entry.alias !== undefined && !entry.alias.startsWith('/__sim/')) {
      throw new Error(`connector-sim: the alias ${entry.alias} lies outside /__sim/`);
    }
  }
  for (const route of area.routes) {
    if (!route.method || !route.path?.startsWith('/') || typeof route.answer !== 'function') {
      throw new Error(`connector-sim: a route of ${area.name} needs method, path and answer()`);
    }
    if (route.body !== undefined && !['object', 'array'].includes(route.body.type) && route.body.anyOf === undefined) {
      throw new Error(`connector-sim: the body of ${route.method} ${route.path} is declared as an object, an array or either`);
    }
    if (route.encoding !== undefined && !ENCODINGS.includes(route.encoding)) {
      throw new Error(`connector-sim: ${route.method} ${route.path} has no encoding ${route.encoding}`);
    }
  }
}

// Every area's model, in list order. Loading a scenario keeps the models of areas whose state
// belongs to the server rather than to the practice data.
function seedWorld(areas, scenario, previous = null) {
  const world = {};
  for (const area of areas) {
    world[area.name] = previous && area.keepsStateOnScenario ? previous[area.name] : area.seed(scenario, world);
  }
  return world;
}

const bearerToken = (headers) => /^Bearer (.+)$/.exec(headers.authorization ?? '')?.[1] ?? null;

// host: what control paths may change outside the model (the certificate the server presents);
// log: where a fault of a route is written (fault-boundary.mjs).
export function createPracticeServer({ areas, scenario = {}, host = {}, log = console.error }) {
  const names = new Set();
  for (const area of areas) {
    checkArea(area);
    if (names.has(area.name)) throw new Error(`connector-sim: two areas named ${area.name}`);
    names.add(area.name);
  }
  // Each route with the check of its requests.
  const router = createRouter(areas.flatMap((area) => area.routes.map((route) => ({
    ...route, area: area.name, check: requestCheck(route),
  }))));
  let world = seedWorld(areas, scenario);
  const emptyLogs = () => new Map(areas.map((area) => [area.name, createRequestLog()]));
  let logs = emptyLogs();

  const controls = new Map();
  const addControl = (key, handler) => {
    if (controls.has(key)) throw new Error(`connector-sim: two control paths ${key}`);
    controls.set(key, handler);
  };
  for (const area of areas) {
    addControl(`GET /__sim/${area.name}/requests`, controlHandler({ answer: () => logs.get(area.name).entries() }));
    for (const entry of area.control ?? []) {
      const handler = controlHandler(entry, () => ({ world, host }));
      addControl(`${entry.method} ${entry.path}`, handler);
      if (entry.alias !== undefined) addControl(`${entry.method} ${entry.alias}`, handler);
    }
  }

  // The route's guards, then its declared shape, then the model; all as the world stands now.
  function answerRoute({ route, params }, { method, headers, query, body }) {
    const context = { world, method, headers, query, params, token: bearerToken(headers) };
    for (const step of route.before ?? []) {
      const refused = step(context);
      if (refused) return refused;
    }
    const checked = route.check({ text: body, query });
    if (checked.refused) return checked.refused;
    return route.answer({ ...context, body: checked.body });
  }

  const server = {
    get world() {
      return world;
    },
    // A request as it arrives ({method, url, headers, body: text}): logged with its area. `paths`
    // are what a script or hold may name for it (its path and its route's); `answer()` computes
    // the model's answer, applying its effect, whenever the caller decides to. A route that
    // throws answers 500 simulator_fault and leaves the server as it was for the next request.
    receive(request) {
      const target = new URL(request.url, 'https://simulator');
      const found = router.find(request.method, target.pathname);
      if (found) logs.get(found.route.area).push({ method: request.method, path: request.url, headers: request.headers, body: request.body });
      const paths = found && found.route.path !== target.pathname ? [target.pathname, found.route.path] : [target.pathname];
      const call = { method: request.method, headers: request.headers, query: target.searchParams, body: request.body };
      const logged = { method: request.method, path: request.url, body: request.body };
      const answerFound = () => (found ? answerRoute(found, call) : refuse(404, 'not_found'));
      return { paths, answer: () => withinBoundary(logged, answerFound, { log }) };
    },
    // The model's answer at once: {status, body}.
    answer: (request) => server.receive({ headers: {}, body: '', ...request }).answer(),
    // The handler of an area's control path, or undefined: handler(input) checks the input against
    // the control's shape (undefined reads as {}) and throws a TestInputError that names the field.
    control: (method, path) => controls.get(`${method} ${path}`),
    // Every area from the start scenario again, with empty request logs.
    reset() {
      world = seedWorld(areas, scenario);
      logs = emptyLogs();
    },
    // The practice data of another scenario; a fault in it leaves the world as it was.
    load(next) {
      world = seedWorld(areas, next, world);
    },
  };
  return server;
}
