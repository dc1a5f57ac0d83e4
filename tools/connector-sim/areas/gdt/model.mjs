// The GDT devices T2med keeps per station: whether the station has one, and the program T2med
// starts for the station's hand-overs once this client registered itself. The device's folder is
// "C:/GDT", the path T2med writes the hand-over file to on every workstation.
//
// Scenario: "gdtDevice": false — no station has a device at first; otherwise every one has.
export const GDT_FOLDER = 'C:/GDT';

export function createGdtDevices(scenario = {}) {
  const seededWithDevice = scenario.gdtDevice !== false;
  // station id → { configured, program }; a station first met takes the scenario's default.
  const stations = new Map();
  const entry = (station) => {
    if (!stations.has(station.id)) stations.set(station.id, { name: station.name, configured: seededWithDevice, program: null });
    return stations.get(station.id);
  };
  const state = (station) => {
    const { configured } = entry(station);
    return { active: configured, configured, station: station.name || station.id, path: GDT_FOLDER };
  };

  return {
    state,
    setup(station) {
      entry(station).configured = true;
      return state(station);
    },
    // Removing the device drops its program call with it; null when there was none.
    remove(station) {
      const device = entry(station);
      if (!device.configured) return null;
      device.configured = false;
      device.program = null;
      return state(station);
    },
    // {unchanged} after the program is entered; null when the station has no device.
    launch(station, program) {
      const device = entry(station);
      if (!device.configured) return null;
      const unchanged = device.program === program;
      device.program = program;
      return { unchanged };
    },
    list: () => [...stations].map(([id, device]) => ({
      station: id, name: device.name, configured: device.configured, path: GDT_FOLDER, program: device.program,
    })),
  };
}
