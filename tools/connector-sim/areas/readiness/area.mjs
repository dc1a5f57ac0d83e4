// The readiness of each practice's channels (model.mjs): no routes of its own; the areas that
// report readiness or send read it.
//
// Control: GET /__sim/readiness {practiceId: {practice: {sms, email}, sites: {siteId: {sms, email}}}}
// every channel of every practice and site as a send would find it now.
import { createReadiness } from './model.mjs';

function all(world) {
  const both = (scope) => ({ sms: world.readiness.sms(scope), email: world.readiness.email(scope) });
  return Object.fromEntries(world.practices.all().map((practice) => [practice.id, {
    practice: both({ groupId: practice.id, siteId: null }),
    sites: Object.fromEntries(practice.sites.map((site) => [site.id, both({ groupId: practice.id, siteId: site.id })])),
  }]));
}

export default {
  name: 'readiness',
  seed: (scenario, world) => createReadiness({
    onboarding: world.onboarding,
    wallet: world.wallet,
    email: world.email,
    smsSettings: world['sms-settings'],
    partPriceMicroEuro: () => Number(world.messages.priceOf(1)),
  }),
  routes: [],
  control: [{ method: 'GET', path: '/__sim/readiness', answer: (_, { world }) => all(world) }],
};
