// The GDT launch set-up: the client names its executable, and the server enters it in T2med as
// the program to start for the station of the chart session. A server whose GDT device is not set
// up (scenario "gdtDevice": false) refuses.
import { requestGuards } from './guards.mjs';
import { answer, objectBody, refuse } from './validate.mjs';

export function gdtRoutes(world) {
  const { withSession } = requestGuards(world);
  return {
    'POST /v1/t2med/gdt/launch': withSession(({ body }, session) => {
      const request = objectBody(body, ['launcherVersion', 'program']);
      if (!request || request.launcherVersion !== 1 || typeof request.program !== 'string' || request.program === '') {
        return refuse(400, 'gdt_launch_input_invalid');
      }
      if (!world.gdtDeviceConfigured) return refuse(409, 'gdt_not_configured');
      const unchanged = world.gdtLaunches.get(session.station.id) === request.program;
      world.gdtLaunches.set(session.station.id, request.program);
      return answer(200, { launchConfigured: true, configured: true, unchanged });
    }),
  };
}
