// Finds the route of a request: "METHOD path" where a path segment written ":name" stands for
// any one non-empty segment, handed to the route as params.name. A route without parameters wins
// over one with them.
function compile(route) {
  const segments = route.path.split('/');
  return {
    route,
    match(pathname) {
      const parts = pathname.split('/');
      if (parts.length !== segments.length) return null;
      const params = {};
      for (const [at, segment] of segments.entries()) {
        if (segment.startsWith(':')) {
          if (parts[at] === '') return null;
          try {
            params[segment.slice(1)] = decodeURIComponent(parts[at]);
          } catch {
            return null;
          }
        } else if (segment !== parts[at]) {
          return null;
        }
      }
      return params;
    },
  };
}

// routes: [{method, path, ...}]; two routes for one method and path are a fault of the areas.
export function createRouter(routes) {
  const exact = new Map();
  const patterned = [];
  for (const route of routes) {
    const key = `${route.method} ${route.path}`;
    if (exact.has(key) || patterned.some((entry) => `${entry.route.method} ${entry.route.path}` === key)) {
      throw new Error(`connector-sim: two routes for ${key}`);
    }
    if (route.path.includes('/:')) patterned.push(compile(route));
    else exact.set(key, route);
  }
  return {
    // {route, params} or null.
    find(method, pathname) {
      const route = exact.get(`${method} ${pathname}`);
      if (route) return { route, params: {} };
      for (const entry of patterned) {
        if (entry.route.method !== method) continue;
        const params = entry.match(pathname);
        if (params) return { route: entry.route, params };
      }
      return null;
    },
  };
}
