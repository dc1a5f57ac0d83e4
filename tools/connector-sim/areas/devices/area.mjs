// The server's own paths: its health answer and device enrolment, whose token the server accepts
// as an access token from then on. The devices belong to the server, not to the practice data, so
// loading a scenario keeps them.
//
// Control: POST /__sim/devices/config {acceptedTokens?: [..], certificate?: "main"|"other"} sets the
// tokens the server accepts and the certificate it presents.
import { answer, refuse, shape } from '../../validate.mjs';
import { createDevices } from './model.mjs';

export default {
  name: 'devices',
  seed: () => createDevices(),
  keepsStateOnScenario: true,
  routes: [
    { method: 'GET', path: '/health', answer: () => answer(200, { service: 'norvi-connector', ok: true }) },
    {
      method: 'POST',
      path: '/v1/devices/enroll',
      body: shape.object({ deviceId: shape.any, token: shape.any }),
      invalid: 'invalid_json',
      answer: ({ world, body }) => (world.devices.enroll(body.deviceId, body.token)
        ? answer(200, { accepted: true, deviceId: body.deviceId }) : refuse(400, 'invalid_device')),
    },
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/devices/config', alias: '/__sim/config',
      body: shape.object({}, { optional: { acceptedTokens: shape.array(shape.string()), certificate: shape.oneOf(['main', 'other']) } }),
      answer: (input, { world, host }) => {
        if (input.acceptedTokens !== undefined) world.devices.replace(input.acceptedTokens);
        if (input.certificate !== undefined) host.useCertificate(input.certificate);
        return null;
      },
    },
  ],
};
