// The GDT device of the chart session's station: its state, its set-up and its removal, and the
// launch set-up, in which the client names its executable and the server enters it in T2med as
// the program to start for the station's hand-overs.
import { requestGuards } from './guards.mjs';
import { answer, objectBody, refuse } from './validate.mjs';

export function gdtRoutes(world) {
  const { withSession } = requestGuards(world);
  // The device writes take exactly an empty object.
  const emptyObject = (body) => objectBody(body, []) !== null;
  return {
    'GET /v1/t2med/gdt/status': withSession((_, session) => answer(200, world.gdt.state(session.station))),
    'POST /v1/t2med/gdt/setup': withSession(({ body }, session) => {
      if (!emptyObject(body)) return refuse(400, 'gdt_device_input_invalid');
      return answer(200, world.gdt.setup(session.station));
    }),
    'POST /v1/t2med/gdt/remove': withSession(({ body }, session) => {
      if (!emptyObject(body)) return refuse(400, 'gdt_device_input_invalid');
      const removed = world.gdt.remove(session.station);
      return removed ? answer(200, removed) : refuse(409, 'gdt_not_configured');
    }),
    'POST /v1/t2med/gdt/launch': withSession(({ body }, session) => {
      const request = objectBody(body, ['launcherVersion', 'program']);
      if (!request || request.launcherVersion !== 1 || typeof request.program !== 'string' || request.program === '') {
        return refuse(400, 'gdt_launch_input_invalid');
      }
      const launch = world.gdt.launch(session.station, request.program);
      if (!launch) return refuse(409, 'gdt_not_configured');
      return answer(200, { launchConfigured: true, configured: true, unchanged: launch.unchanged });
    }),
  };
}
