// The devices the practice server knows: access tokens it accepts, from its own configuration or
// from device enrolment.
import { createHash } from 'node:crypto';

export function createDevices() {
  let accepted = new Set();
  return {
    accepts: (token) => token !== null && accepted.has(token),
    replace(tokens) {
      accepted = new Set(tokens);
    },
    // Enrolment: the device id must be the first half of the token's SHA-256.
    enroll(deviceId, token) {
      if (typeof token !== 'string' || !/^[0-9a-f]{64}$/.test(token)) return false;
      if (deviceId !== createHash('sha256').update(token).digest('hex').slice(0, 32)) return false;
      accepted.add(token);
      return true;
    },
  };
}
