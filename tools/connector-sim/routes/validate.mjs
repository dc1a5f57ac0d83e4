// Strict reading of request bodies: a route refuses anything the client must not send, so a
// client fault shows up as a refused request in a test.

// The JSON object of the body with exactly the required members (and any of the optional ones),
// or null.
export function objectBody(text, required, optional = []) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const keys = Object.keys(value);
  if (!required.every((key) => keys.includes(key))) return null;
  if (!keys.every((key) => required.includes(key) || optional.includes(key))) return null;
  return value;
}

export const isIdentifier = (value) => typeof value === 'string' && /^[A-Za-z0-9_]{1,128}$/.test(value);
export const isSessionId = (value) => typeof value === 'string' && /^[0-9a-fA-F]{64}$/.test(value);

export const answer = (status, body) => ({ status, body });
export const refuse = (status, error) => ({ status, body: { error } });
