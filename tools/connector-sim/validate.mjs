// Declared request shapes and the one validator that checks every request against its route's
// declaration and every control body against its control's. A body is refused as strictly as the
// practice server does: a member the route does not declare, a missing member or a value of the
// wrong kind answers 400 with the route's code and the field at fault, so a client fault shows
// up as a refused request in a test.
//
// A shape is JSON Schema, compiled once by Ajv. What JSON Schema lacks and the routes rely on are
// keywords of our own: `maxUtf16Length` (a text's length counted as the client counts it, in
// UTF-16 code units, where `maxLength` counts code points), `patternIgnoringCase`, `trimmed`,
// `ordered` (exactly these members, in this order) and `rule` (a check across the members, run
// once each member conforms). A body's member marked `refusedAs` is checked on its own once the
// rest of the body passed, and refused with its own code.
import Ajv, { str } from 'ajv';
import { TestInputError } from './fault-boundary.mjs';

const IDENTIFIER = /^[A-Za-z0-9_]{1,128}$/;
const SESSION_ID = /^[0-9a-fA-F]{64}$/;

const ajv = new Ajv();
const keyword = (name, type, compile, message) => ajv.addKeyword({ keyword: name, type, errors: false, compile, error: { message } });
keyword('maxUtf16Length', 'string', (limit) => (text) => text.length <= limit,
  ({ schemaCode }) => str`must NOT have more than ${schemaCode} UTF-16 code units`);
keyword('patternIgnoringCase', 'string', (source) => {
  const pattern = new RegExp(source, 'iu');
  return (text) => pattern.test(text);
}, ({ schemaCode }) => str`must match pattern "${schemaCode}" in any letter case`);
keyword('trimmed', 'string', () => (text) => text === text.trim(), 'must NOT begin or end with white space');
keyword('ordered', 'object', (names) => (value) => {
  const keys = Object.keys(value);
  return keys.length === names.length && names.every((name, at) => keys[at] === name);
}, ({ schemaCode }) => str`must hold exactly the members ${schemaCode} in this order`);
keyword('rule', 'object', (check) => (value) => Boolean(check(value)), 'must pass the check across its members');
ajv.addKeyword({ keyword: 'refusedAs', schemaType: 'string' });

// A declared RegExp as JSON Schema: a pattern, or one that ignores letter case.
function patternOf(pattern) {
  const flags = pattern.flags.replace('u', '');
  if (flags === '') return { pattern: pattern.source };
  if (flags === 'i') return { patternIgnoringCase: pattern.source };
  throw new Error(`connector-sim: a pattern takes the flags i and u only, not /${pattern.source}/${pattern.flags}`);
}

// The kinds of value a route or control can ask for, as JSON Schema.
export const shape = {
  any: Object.freeze({}),
  boolean: Object.freeze({ type: 'boolean' }),
  // {nonEmpty, maxLength (in UTF-16 code units), pattern (a RegExp), trimmed} are all optional.
  string: ({ nonEmpty = false, maxLength, pattern, trimmed = false } = {}) => ({
    type: 'string',
    ...(nonEmpty && { minLength: 1 }),
    ...(maxLength !== undefined && { maxUtf16Length: maxLength }),
    ...(pattern && patternOf(pattern)),
    ...(trimmed && { trimmed: true }),
  }),
  // A safe integer within {min, max}.
  integer: ({ min = Number.MIN_SAFE_INTEGER, max = Number.MAX_SAFE_INTEGER } = {}) => ({ type: 'integer', minimum: min, maximum: max }),
  literal: (value) => ({ const: value }),
  oneOf: (values) => ({ enum: values }),
  either: (...alternatives) => ({ anyOf: alternatives }),
  array: (item, { length } = {}) => ({
    type: 'array', items: item, ...(length !== undefined && { minItems: length, maxItems: length }),
  }),
  // An object of any member names, each value of one shape.
  map: (value) => ({ type: 'object', additionalProperties: value }),
  // Exactly the `required` members and any of the `optional` ones; `ordered`: the required
  // members alone, in their declared order; `rule`: a check across members, once each conforms.
  object: (required, { optional = {}, ordered = false, rule } = {}) => ({
    type: 'object',
    properties: { ...required, ...optional },
    required: Object.keys(required),
    additionalProperties: false,
    ...(ordered && { ordered: Object.keys(required) }),
    ...(rule && { rule }),
  }),
  // A member of the body whose fault has its own refusal code, checked once every other member
  // passed (on the body's own members, not deeper).
  refusedAs: (code, inner) => ({ ...inner, refusedAs: code }),
};
shape.identifier = shape.string({ pattern: IDENTIFIER });
shape.sessionId = shape.string({ pattern: SESSION_ID });
shape.version = shape.integer({ min: 0 });

// ---- faults ------------------------------------------------------------------------------------

const escaped = (name) => String(name).replaceAll('~', '~0').replaceAll('/', '~1');

// The JSON pointer of the value an error is about: for a missing or unknown member, the member.
function pointerOf(error) {
  const member = error.keyword === 'required' ? error.params.missingProperty
    : error.keyword === 'additionalProperties' ? error.params.additionalProperty : undefined;
  return member === undefined ? error.instancePath : `${error.instancePath}/${escaped(member)}`;
}

const PROBLEMS = { required: 'is missing', additionalProperties: 'is not a member it takes' };

// The one fault to name among Ajv's errors, {field, problem}: the deepest, since a value that fits
// none of several forms reports each form's fault and then its own; of equally deep ones the last.
export function faultOf(errors) {
  let chosen = null;
  for (const error of errors) {
    const field = pointerOf(error);
    const depth = field === '' ? 0 : field.split('/').length;
    if (chosen === null || depth >= chosen.depth) chosen = { field, depth, error };
  }
  return { field: chosen.field, problem: PROBLEMS[chosen.error.keyword] ?? chosen.error.message };
}

// A fault as a plain sentence: "/changes/senderName must be string", or `whole` for the value itself.
export const faultText = ({ field, problem }, whole) => `${field === '' ? whole : field} ${problem}`;

// ---- compiled once -----------------------------------------------------------------------------

// A declared shape compiled as it stands, once per shape: Ajv keeps what it compiled.
export const compile = (schema) => ajv.compile(schema);
// Whether a value fits a declared shape.
export const conforms = (declared, value) => compile(declared)(value);

// The checks of a route's body, compiled when first used: servers are made often (each test's
// own model) and use few of their routes; their declarations are made once.
const bodyChecks = new WeakMap();
function bodyCheckOf(body) {
  if (!bodyChecks.has(body)) {
    const members = Object.entries(body.properties ?? {});
    // The body's members with their own refusal code are left to their own check.
    const others = members.map(([name, member]) => [name, member.refusedAs === undefined ? member : shape.any]);
    const rest = body.properties === undefined ? body : { ...body, properties: Object.fromEntries(others) };
    bodyChecks.set(body, {
      rest: ajv.compile(rest),
      ownCodes: members.filter(([, member]) => member.refusedAs !== undefined)
        .map(([name, member]) => ({ name, code: member.refusedAs, validate: ajv.compile(member) })),
    });
  }
  return bodyChecks.get(body);
}

const queryChecks = new WeakMap();
function queryCheckOf(members) {
  if (!queryChecks.has(members)) queryChecks.set(members, ajv.compile(shape.object(members)));
  return queryChecks.get(members);
}

export const answer = (status, body) => ({ status, body });
export const refuse = (status, error) => ({ status, body: { error } });

// How a request body is read: a route with a declared body takes JSON, one without takes none.
const DECODERS = {
  none: (text) => (text === '' ? { value: undefined } : null),
  json: (text) => {
    try {
      return { value: JSON.parse(text) };
    } catch {
      return null;
    }
  },
};

export const ENCODINGS = Object.freeze(Object.keys(DECODERS));

// The route's checks on a request: ({text, query}) gives {body} when it passes, {refused} with the
// answer otherwise, 400 {error: the route's code, field: the JSON pointer of the member at fault
// ("" the whole body, "?name" a query parameter)}. Reads that take no body refuse one with
// "unexpected_body" unless the route names its own code.
export function requestCheck(route) {
  const code = route.invalid ?? 'unexpected_body';
  const refused = (error, field) => ({ refused: { status: 400, body: { error, field } } });
  const decode = DECODERS[route.encoding ?? (route.body ? 'json' : 'none')];
  return ({ text, query }) => {
    const decoded = decode(text);
    if (decoded === null) return refused(code, '');
    if (route.query !== undefined) {
      const fits = queryCheckOf(route.query);
      if (!fits(Object.fromEntries(query))) return refused(code, `?${faultOf(fits.errors).field.slice(1)}`);
    }
    if (route.body === undefined) return { body: undefined };
    const { rest, ownCodes } = bodyCheckOf(route.body);
    if (!rest(decoded.value)) return refused(code, faultOf(rest.errors).field);
    for (const member of ownCodes) {
      if (Object.hasOwn(decoded.value, member.name) && !member.validate(decoded.value[member.name])) {
        return refused(member.code, `/${escaped(member.name)}`);
      }
    }
    return { body: decoded.value };
  };
}

// Control paths without a declared body take none: nothing, or {}.
const NO_BODY = shape.object({});

// A control path's handler: its body checked against its declaration (no body reads as {}), then
// answer(input, context()). A body that strays throws a TestInputError that names the field.
export function controlHandler({ body = NO_BODY, answer: run }, context = () => ({})) {
  return (input = {}) => {
    const validate = compile(body);
    if (!validate(input)) {
      const fault = faultOf(validate.errors);
      throw new TestInputError(faultText(fault, 'the body'), { code: 'control_body_invalid', field: fault.field });
    }
    return run(input, context());
  };
}
