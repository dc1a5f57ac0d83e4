// Browser preview of the workspace: opened in an ordinary browser with "?demo=1", the page gets a
// stand-in for the desktop bridge that answers every command from sample data made up here, so
// the workspace's scripts run as in the desktop app. Nothing is stored and nothing leaves the
// page. It runs first on the workspace page; without "demo=1", or where the desktop app's own
// bridge is present, it does nothing.
(() => {
  'use strict';

  if (new URLSearchParams(window.location.search).get('demo') !== '1' || '__ORDALO__' in window) {
    return;
  }

  const GROUP_ID = 'demo-group';
  const SITE_ID = 'demo-site';
  const USER_EMAIL = 'lena.hoffmann@praxis-stadtpark.example';

  const practiceProfile = () => ({
    schemaVersion: 2,
    product: 'NORVI',
    source: 'demo',
    licenseId: 'NORVI-DEMO',
    groups: [{ id: GROUP_ID, name: 'Praxis am Stadtpark', site_ids: [SITE_ID], billing_site_id: SITE_ID }],
    sites: [{ id: SITE_ID, name: 'Praxis am Stadtpark', phone: '030 1234567', email: 'kontakt@praxis-stadtpark.example' }],
    doctors: [{
      id: 'demo-doctor', role_id: 'demo-role', title: 'Dr.', first_name: 'Miriam', last_name: 'Albers', site_ids: [SITE_ID],
    }],
  });

  const templates = () => [
    {
      id: 'appointment-reminder',
      name: 'Terminerinnerung',
      text: 'Guten Tag {Vorname}, wir erinnern Sie an Ihren Termin am {Datum} um {Uhrzeit} Uhr. {Praxis}',
    },
    {
      id: 'appointment-confirmation',
      name: 'Terminbestätigung',
      text: 'Vielen Dank für Ihre Rückmeldung, {Vorname}. Wir erwarten Sie am {Datum} um {Uhrzeit} Uhr. {Praxis}',
    },
  ];

  const appointmentTypes = () => [
    { id: 'checkup', name: 'Kontrolle' },
    { id: 'consultation', name: 'Besprechung' },
    { id: 'vaccination', name: 'Impfung' },
  ];

  const reminderRules = () => [{
    id: 'demo-rule',
    typeId: 'checkup',
    trigger: 'before_start',
    minutes: 1440,
    text: 'Wir erinnern Sie an Ihren Termin am {Datum} um {Uhrzeit}. {Praxis}',
    enabled: true,
  }];

  // The practice server's answers by path (without its query); data sent along is ignored.
  const SERVER = {
    '/v1/t2med/practice': practiceProfile,
    '/v1/templates': () => ({ templates: templates(), version: 1, tariff: { priceMilliEuro: 75, maxParts: 3 } }),
    '/v1/t2med/types': appointmentTypes,
    '/v1/reminder-rules': reminderRules,
    '/v1/reminders/preview': () => ({ jobs: [] }),
    '/v1/t2med/chart-settings': () => ({ version: 1, enabled: false }),
    '/v1/t2med/message-history': () => ({ items: [] }),
  };

  const serverAnswer = (path) => {
    const answer = SERVER[String(path ?? '').split('?')[0]];
    return answer ? answer() : {};
  };

  const connection = () => ({ endpoint: 'Demo-Verbindung', onboardingComplete: true });

  // The chart status names its user also as an actor, the form in which the workspace takes a
  // session over; without it the preview would end on the login page.
  const chartStatus = (args) => {
    const groupId = args.groupId || GROUP_ID;
    return {
      authenticated: true,
      username: USER_EMAIL,
      userId: 'demo-user',
      groupId,
      actor: { userId: 'demo-user', groupId, siteId: SITE_ID, siteBsnr: null, username: USER_EMAIL },
    };
  };

  const COMMANDS = {
    desktop_status: () => ({
      version: 'Web-Demo', phase: 'development', message: 'Browser-Vorschau des aktuellen Ordalo-Clients',
    }),
    connector_status: connection,
    connector_request: (args) => serverAnswer(args.path),
    chart_status: chartStatus,
    // No hand-over in the preview: the composer shows the chart patient below.
    gdt_status: () => ({ active: false, reason: null, revision: 0 }),
    patient_context: () => ({
      available: true,
      reason: null,
      patient: {
        id: 'demo-patient', firstName: 'Jonas', lastName: 'Weidner', number: 'DEMO-001', mobile: '+4915123456789',
        mobileState: null, consent: true, deceased: false, fullSalutation: 'Herr Weidner',
      },
      appointments: { items: [{ id: 'demo-appointment', startsAt: '2030-10-09T09:30:00+02:00', typeName: 'Kontrolle' }], hasMore: false },
    }),
    discover_connectors: () => [{ id: 'demo', name: 'Ordalo Browser-Demo', address: 'Nur Beispieldaten' }],
    connect_connector: connection,
  };

  const invoke = (name, args = {}) => {
    const answer = Object.hasOwn(COMMANDS, name) ? COMMANDS[name] : null;
    return Promise.resolve(answer ? answer(args ?? {}) : null);
  };

  Object.defineProperty(window, '__ORDALO__', {
    value: Object.freeze({ core: Object.freeze({ invoke }) }),
    enumerable: false,
  });
  const mark = () => document.body.classList.add('web-demo-mode');
  if (document.body) {
    mark();
  } else {
    document.addEventListener('DOMContentLoaded', mark, { once: true });
  }
})();
