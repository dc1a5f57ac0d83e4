// The server's own paths: its health answer and device enrolment.
import { answer, objectBody, refuse } from './validate.mjs';

export function deviceRoutes(world) {
  return {
    'GET /health': () => answer(200, { service: 'norvi-connector', ok: true }),
    // The device's token is accepted as an access token from then on.
    'POST /v1/devices/enroll': ({ body }) => {
      const device = objectBody(body, ['deviceId', 'token']);
      if (!device) return refuse(400, 'invalid_json');
      if (!world.devices.enroll(device.deviceId, device.token)) return refuse(400, 'invalid_device');
      return answer(200, { accepted: true, deviceId: device.deviceId });
    },
  };
}
