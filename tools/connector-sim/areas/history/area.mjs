// The server's record of every sent message (model.mjs), and the send history of the session's
// practice read from it: its latest 100 messages, newest first, with whether the server's check of
// SMS delivery reports works.
//
// Control: POST /__sim/history/delivery {id, status, pendingStage?, checkState} moves an SMS's delivery
// report as the provider would; POST /__sim/history/sync {available, failed} switches the
// server's delivery check; GET /__sim/history lists every entry with its practiceId.
import { answer, shape } from '../../validate.mjs';
import { session } from '../guards.mjs';
import { CHECK_STATES, DELIVERY_STATUSES, PENDING_STAGES } from './delivery.mjs';
import { createHistory } from './model.mjs';

const DELIVERY_MOVE = shape.object(
  { id: shape.string({ nonEmpty: true }), status: shape.oneOf(DELIVERY_STATUSES), checkState: shape.oneOf(CHECK_STATES) },
  { optional: { pendingStage: shape.oneOf(PENDING_STAGES) }, rule: (move) => move.pendingStage === undefined || move.status === 'pending' },
);
const DELIVERY_SYNC = shape.object({ available: shape.boolean, failed: shape.boolean });

export default {
  name: 'history',
  seed: (scenario, world) => createHistory(scenario.history, {
    practices: world.practices, providerMessageId: world.messages.nextProviderMessageId,
  }),
  routes: [
    {
      method: 'GET',
      path: '/v1/t2med/message-history',
      before: [session],
      query: {},
      invalid: 'history_input_invalid',
      answer: ({ world, session: current }) => answer(200, {
        items: world.history.list(current.groupId),
        deliverySync: world.history.deliverySync(),
      }),
    },
  ],
  control: [
    {
      method: 'POST',
      path: '/__sim/history/delivery', alias: '/__sim/delivery',
      body: DELIVERY_MOVE,
      answer: (input, { world }) => world.history.moveDelivery(input),
    },
    {
      method: 'POST',
      path: '/__sim/history/sync',
      body: DELIVERY_SYNC,
      answer: (input, { world }) => world.history.setDeliverySync(input),
    },
    { method: 'GET', path: '/__sim/history', answer: (input, { world }) => world.history.all() },
  ],
};
