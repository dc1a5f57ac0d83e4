// The GDT device of the chart session's station: its state, its set-up and its removal, and the
// launch set-up, in which the client names its executable and the server enters it in T2med as
// the program to start for the station's hand-overs.
//
// Control: GET /__sim/gdt [{station, name, configured, path, program}] the GDT device of each
// station met so far and its registered program.
import { answer, refuse, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { createGdtDevices } from './model.mjs';

// The device writes take exactly an empty object.
const emptyObject = shape.object({});

export default {
  name: 'gdt',
  seed: (scenario) => createGdtDevices(scenario),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/gdt/status',
      before: [session],
      answer: ({ world, session: current }) => answer(200, world.gdt.state(current.station)),
    },
    {
      method: 'POST',
      path: '/v1/t2med/gdt/setup',
      before: [session],
      body: emptyObject,
      invalid: 'gdt_device_input_invalid',
      answer: ({ world, session: current }) => answer(200, world.gdt.setup(current.station)),
    },
    {
      method: 'POST',
      path: '/v1/t2med/gdt/remove',
      before: [session],
      body: emptyObject,
      invalid: 'gdt_device_input_invalid',
      answer: ({ world, session: current }) => {
        const removed = world.gdt.remove(current.station);
        return removed ? answer(200, removed) : refuse(409, 'gdt_not_configured');
      },
    },
    {
      method: 'POST',
      path: '/v1/t2med/gdt/launch',
      before: [session],
      body: shape.object({ launcherVersion: shape.literal(1), program: shape.string({ nonEmpty: true }) }),
      invalid: 'gdt_launch_input_invalid',
      answer: ({ world, body, session: current }) => {
        const launch = world.gdt.launch(current.station, body.program);
        if (!launch) return refuse(409, 'gdt_not_configured');
        return answer(200, { launchConfigured: true, configured: true, unchanged: launch.unchanged });
      },
    },
  ],
  control: [{ method: 'GET', path: '/__sim/gdt', answer: (_, { world }) => world.gdt.list() }],
};
