// Declared request shapes and the one validator that checks every request against its route's
// declaration. A body is refused as strictly as the practice server does: a member the route does
// not declare, a missing member or a value of the wrong kind answers 400 with the route's code, so
// a client fault shows up as a refused request in a test.
const IDENTIFIER = /^[A-Za-z0-9_]{1,128}$/;
const SESSION_ID = /^[0-9a-fA-F]{64}$/;

// The kinds of value a shape can ask for; `conforms` reads them.
export const shape = {
  any: Object.freeze({ kind: 'any' }),
  boolean: Object.freeze({ kind: 'boolean' }),
  // {nonEmpty, maxLength, pattern, trimmed} are all optional.
  string: (rules = {}) => ({ kind: 'string', ...rules }),
  // A safe integer within {min, max}.
  integer: (rules = {}) => ({ kind: 'integer', ...rules }),
  literal: (value) => ({ kind: 'literal', value }),
  oneOf: (values) => ({ kind: 'oneOf', values }),
  either: (...alternatives) => ({ kind: 'either', alternatives }),
  array: (item, { length } = {}) => ({ kind: 'array', item, length }),
  // Exactly the `required` members and any of the `optional` ones; `ordered`: the members in
  // their declared order; `rule`: a check across members, once each member conforms.
  object: (required, { optional = {}, ordered = false, rule } = {}) => ({ kind: 'object', required, optional, ordered, rule }),
  // A member of the body whose fault has its own refusal code, checked once every other member
  // passed (on the body's own members, not deeper).
  refusedAs: (code, inner) => ({ ...inner, refusedAs: code }),
};
shape.identifier = shape.string({ pattern: IDENTIFIER });
shape.sessionId = shape.string({ pattern: SESSION_ID });
shape.version = shape.integer({ min: 0 });

const isPlainObject = (value) => value !== null && typeof value === 'object' && !Array.isArray(value);

function conformsString(rules, value) {
  return typeof value === 'string' && !(rules.nonEmpty && value === '') &&
    !(rules.maxLength !== undefined && value.length > rules.maxLength) &&
    !(rules.pattern && !rules.pattern.test(value)) && !(rules.trimmed && value !== value.trim());
}

// Members with their own refusal code are only required to be present here; `membersWithOwnCode`
// checks them.
function conformsObject(rules, value) {
  if (!isPlainObject(value)) return false;
  const keys = Object.keys(value);
  const required = Object.keys(rules.required);
  if (!required.every((key) => keys.includes(key))) return false;
  if (!keys.every((key) => Object.hasOwn(rules.required, key) || Object.hasOwn(rules.optional, key))) return false;
  if (rules.ordered && !(keys.length === required.length && required.every((key, at) => keys[at] === key))) return false;
  const declared = { ...rules.optional, ...rules.required };
  if (!keys.every((key) => declared[key].refusedAs !== undefined || conforms(declared[key], value[key]))) return false;
  return rules.rule === undefined || rules.rule(value);
}

const CHECKS = {
  any: () => true,
  boolean: (_, value) => typeof value === 'boolean',
  string: conformsString,
  integer: (rules, value) => Number.isSafeInteger(value) && !(rules.min !== undefined && value < rules.min) &&
    !(rules.max !== undefined && value > rules.max),
  literal: (rules, value) => value === rules.value,
  oneOf: (rules, value) => rules.values.includes(value),
  either: (rules, value) => rules.alternatives.some((alternative) => conforms(alternative, value)),
  array: (rules, value) => Array.isArray(value) && (rules.length === undefined || value.length === rules.length) &&
    value.every((item) => conforms(rules.item, item)),
  object: conformsObject,
};

export function conforms(declared, value) {
  return CHECKS[declared.kind](declared, value);
}

// The code of the first member with its own refusal code that does not conform, or null.
function memberWithOwnCodeFault(declared, value) {
  if (declared.kind !== 'object') return null;
  const members = { ...declared.required, ...declared.optional };
  for (const [key, member] of Object.entries(members)) {
    if (member.refusedAs !== undefined && Object.hasOwn(value, key) && !conforms(member, value[key])) {
      return member.refusedAs;
    }
  }
  return null;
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

const encodingOf = (route) => route.encoding ?? (route.body ? 'json' : 'none');

// The route's checks on a request: {body} when it passes, {refused} with the answer otherwise.
// Reads that take no body refuse one with "unexpected_body" unless the route names its own code.
export function validateRequest(route, { text, query }) {
  const code = route.invalid ?? 'unexpected_body';
  const decoded = DECODERS[encodingOf(route)](text);
  if (decoded === null) return { refused: refuse(400, code) };
  if (route.query !== undefined && !conforms(shape.object(route.query), Object.fromEntries(query))) {
    return { refused: refuse(400, code) };
  }
  if (route.body === undefined) return { body: undefined };
  if (!conforms(route.body, decoded.value)) return { refused: refuse(400, code) };
  const ownCode = memberWithOwnCodeFault(route.body, decoded.value);
  return ownCode ? { refused: refuse(400, ownCode) } : { body: decoded.value };
}
