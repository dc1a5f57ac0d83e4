// One boundary around everything the simulator answers. A throw inside a route, a control path or
// the sending of an answer is the simulator's own fault, not the client's: it is logged with the
// request that met it, that request is answered 500 {"error": "simulator_fault"}, and the
// simulator serves the next request as before. Without it one faulty path ended the process, and
// every later request of the run failed with nothing but "fetch failed".
export const SIMULATOR_FAULT = Object.freeze({ status: 500, body: Object.freeze({ error: 'simulator_fault' }) });

// Input a test gave the simulator that it cannot apply (a scenario, the body of a control path).
// Control paths answer it 400 {error: code, field?, message}: the test's mistake, not a fault of
// the simulator. `code` is "control_body_invalid" for a body that does not fit its control's
// shape and "control_input_refused" for one that fits but names what the world lacks; `field` is
// the JSON pointer of the member at fault, when one is.
export class TestInputError extends Error {
  constructor(message, { code = 'control_input_refused', field } = {}) {
    super(message);
    this.code = code;
    this.field = field;
  }
}

// Enough of a request body to recognise it in the log, not a whole upload.
const LOGGED_BODY_CHARACTERS = 2000;

export function faultReport({ method, path, body }, error) {
  const text = typeof body === 'string' ? body : body === undefined ? '' : JSON.stringify(body);
  const shown = text.length > LOGGED_BODY_CHARACTERS ? `${text.slice(0, LOGGED_BODY_CHARACTERS)}…` : text;
  return `connector-sim: simulator_fault on ${method} ${path}${shown === '' ? '' : ` with body ${shown}`}\n${error?.stack ?? error}`;
}

// run() inside the boundary: its result, or, when it throws, the fault is logged and the result
// of fault() is returned instead (by default the 500 answer).
export function withinBoundary(request, run, { log = console.error, fault = () => SIMULATOR_FAULT } = {}) {
  try {
    return run();
  } catch (error) {
    log(faultReport(request, error));
    return fault(error);
  }
}

const answerText = (status, value) => ({ status, text: JSON.stringify(value) });

const refusal = ({ code, field, message }) => ({ error: code, ...(field === undefined ? {} : { field }), message });

// The answer {status, text} of a control path, its body (request.body, JSON text; none is
// undefined) handed to handler(input): 200 with the result, 400 for a body that is no JSON or
// input the handler cannot apply, the fault answer otherwise. The result is serialised inside the
// boundary, so a result JSON cannot carry is a fault too.
export function controlAnswer(request, handler, { log = console.error } = {}) {
  let input;
  try {
    input = request.body ? JSON.parse(request.body) : undefined;
  } catch {
    return answerText(400, refusal({ code: 'control_body_invalid', field: '', message: 'the body is not JSON' }));
  }
  return withinBoundary(request, () => {
    try {
      return answerText(200, handler(input) ?? null);
    } catch (error) {
      if (error instanceof TestInputError) return answerText(400, refusal(error));
      throw error;
    }
  }, { log, fault: () => answerText(SIMULATOR_FAULT.status, SIMULATOR_FAULT.body) });
}
