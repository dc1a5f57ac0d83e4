// The practice's e-mail settings as the reminder mail preview reads them: the settings' version,
// sender name and prefix and the saved mail layout. For a session bound to a site the answer also
// names that site (its BSNR and its master data) and carries the layout saved for it, if any.
//
// scenario.emailSettings: {practiceId: {version?, senderName?, prefix?, layout?, siteLayouts?:
// {siteId: layout}, siteDetails?: {siteId: {street, house_number, postal_code, city, email}}}}.
import { answer } from '../../validate.mjs';
import { session } from '../guards.mjs';

function seed(scenario) {
  const held = new Map(Object.entries(scenario.emailSettings ?? {}).map(([practiceId, given]) => [practiceId, structuredClone(given)]));
  return { of: (practiceId) => held.get(practiceId) ?? {} };
}

function read({ world, session: current }) {
  const given = world['email-settings'].of(current.groupId);
  const practice = world.practices.practice(current.groupId);
  const site = world.practices.site(current.groupId, current.siteId);
  const settings = {
    version: given.version ?? 0,
    senderName: given.senderName ?? '',
    prefix: given.prefix ?? '',
    layout: structuredClone(given.layout ?? {}),
  };
  if (!site) return answer(200, settings);
  const details = given.siteDetails?.[site.id] ?? {};
  return answer(200, {
    ...settings,
    bsnr: site.bsnr,
    site: { id: site.id, name: site.name, bsnr: site.bsnr, phone: site.phone ?? '', practiceName: practice.name, ...details },
    layout: structuredClone(given.siteLayouts?.[site.id] ?? settings.layout),
  });
}

export default {
  name: 'email-settings',
  seed: (scenario) => seed(scenario),
  routes: [{ method: 'GET', path: '/v1/t2med/email-settings', before: [session], answer: read }],
  control: [],
};
