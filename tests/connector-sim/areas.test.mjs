// How the simulator puts areas together, run without a network on a small area of its own: the
// one validator refuses every body that strays from the route's declared shape, path parameters
// reach the route, and scripts and holds may name a route by its path with parameters.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createControl } from '../../tools/connector-sim/control.mjs';
import { answer, refuse, shape } from '../../tools/connector-sim/validate.mjs';
import { practiceModel } from '../web/support/practice-model.mjs';

const notes = {
  name: 'notes',
  seed: (scenario) => new Map(Object.entries(scenario.notes ?? {})),
  routes: [
    {
      method: 'GET',
      path: '/v1/notes/:id',
      answer: ({ world, params }) => (world.notes.has(params.id)
        ? answer(200, { id: params.id, text: world.notes.get(params.id) }) : refuse(404, 'note_not_found')),
    },
    { method: 'GET', path: '/v1/notes/latest', answer: () => answer(200, { latest: true }) },
    {
      method: 'POST',
      path: '/v1/notes/:id',
      body: shape.object(
        { text: shape.string({ nonEmpty: true }), tags: shape.array(shape.identifier) },
        { optional: { pinned: shape.boolean, ref: shape.refusedAs('note_ref_invalid', shape.identifier) } },
      ),
      invalid: 'note_input_invalid',
      answer: ({ world, params, body }) => {
        world.notes.set(params.id, body.text);
        return answer(200, { id: params.id });
      },
    },
  ],
};

const model = () => practiceModel({ notes: { n1: 'Erste Notiz', 'a b': 'Mit Leerzeichen' } }, { areaList: [notes] });

test('the validator refuses any body but the declared shape, with the route\'s code or the member\'s own and the field at fault', () => {
  const { call } = model();
  const note = { text: 'Neu', tags: ['labor'] };
  const cases = [
    // [what, body, status, code, field]
    ['the declared members', note, 200],
    ['an optional member', { ...note, pinned: true }, 200],
    ['an unknown member', { ...note, colour: 'rot' }, 400, 'note_input_invalid', '/colour'],
    ['a wrong type', { ...note, text: 7 }, 400, 'note_input_invalid', '/text'],
    ['a wrong type inside an array', { ...note, tags: ['labor-2'] }, 400, 'note_input_invalid', '/tags/0'],
    ['a missing member', { text: 'Neu' }, 400, 'note_input_invalid', '/tags'],
    ['an empty text', { ...note, text: '' }, 400, 'note_input_invalid', '/text'],
    ['an array for the object', [note], 400, 'note_input_invalid', ''],
    ['no JSON', '{', 400, 'note_input_invalid', ''],
    ['a member with its own code', { ...note, ref: 'x-1' }, 400, 'note_ref_invalid', '/ref'],
    ['the route\'s code before the member\'s own', { ...note, ref: 'x-1', colour: 'rot' }, 400, 'note_input_invalid', '/colour'],
  ];
  for (const [what, body, status, error, field] of cases) {
    const got = call('POST', '/v1/notes/n2', body);
    assert.equal(got.status, status, what);
    if (error) assert.deepEqual(got.body, { error, field }, what);
  }
  assert.deepEqual(call('GET', '/v1/notes/n1', '{}'), { status: 400, body: { error: 'unexpected_body', field: '' } }, 'a read takes no body');
});

test('path parameters reach the route; a route without parameters wins over one with them', () => {
  const { call, world } = model();
  const cases = [
    ['GET', '/v1/notes/n1', { status: 200, body: { id: 'n1', text: 'Erste Notiz' } }],
    ['GET', '/v1/notes/a%20b', { status: 200, body: { id: 'a b', text: 'Mit Leerzeichen' } }],
    ['GET', '/v1/notes/n9', { status: 404, body: { error: 'note_not_found' } }],
    ['GET', '/v1/notes/latest', { status: 200, body: { latest: true } }],
    ['GET', '/v1/notes/', { status: 404, body: { error: 'not_found' } }],
    ['GET', '/v1/notes/n1/more', { status: 404, body: { error: 'not_found' } }],
    ['GET', '/v1/notes/%E0', { status: 404, body: { error: 'not_found' } }],
    ['DELETE', '/v1/notes/n1', { status: 404, body: { error: 'not_found' } }],
  ];
  for (const [method, url, expected] of cases) assert.deepEqual(call(method, url), expected, `${method} ${url}`);
  assert.deepEqual(call('POST', '/v1/notes/n3', { text: 'Dritte', tags: [] }), { status: 200, body: { id: 'n3' } });
  assert.equal(world.notes.get('n3'), 'Dritte');
});

test('scripts and holds name a request by its own path or by its route\'s', () => {
  const { server } = model();
  const arrival = server.receive({ method: 'GET', url: '/v1/notes/n1?full=1', headers: {}, body: '' });
  assert.deepEqual(arrival.paths, ['/v1/notes/n1', '/v1/notes/:id']);

  const control = createControl();
  control.script({ path: '/v1/notes/:id', status: 503, times: 2 });
  assert.equal(control.scriptedAnswer('GET', arrival.paths).status, 503);
  assert.equal(control.scriptedAnswer('POST', arrival.paths).status, 503, 'a script without a method takes any');
  assert.equal(control.scriptedAnswer('GET', arrival.paths), null, 'spent after its times');

  const released = [];
  control.hold({ path: '/v1/notes/:id', method: 'GET' });
  assert.equal(control.holdIfAsked('POST', arrival.paths, () => released.push('post'), () => {}), false);
  assert.equal(control.holdIfAsked('GET', arrival.paths, () => released.push('get'), () => {}), true);
  assert.deepEqual(control.heldRequests(), [{ method: 'GET', path: '/v1/notes/n1' }]);
  assert.deepEqual(control.release({ path: '/v1/notes/:id' }), { released: 1 });
  assert.deepEqual(released, ['get']);
});

test('areas that claim one name, route or control path twice, put a control outside their own paths, or declare what no check knows, do not start', () => {
  const twice = { ...notes, routes: [notes.routes[0], { ...notes.routes[0] }] };
  const controlled = (name, entry) => ({ name, seed: () => null, routes: [], control: [{ method: 'GET', answer: () => null, ...entry }] });
  const cases = [
    [[notes, { ...notes }], /two areas named notes/],
    [[twice], /two routes for GET \/v1\/notes\/:id/],
    [[controlled('a', { path: '/__sim/a/x' }), controlled('b', { path: '/__sim/b', alias: '/__sim/a/x' })], /two control paths GET \/__sim\/a\/x/],
    [[controlled('a', { path: '/__sim/b/x' })], /control path \/__sim\/b\/x of a belongs under \/__sim\/a\//],
    [[controlled('a', { path: '/__sim/ab' })], /control path \/__sim\/ab of a belongs under/],
    [[controlled('a', { path: '/__sim/a', alias: '/elsewhere' })], /alias \/elsewhere lies outside \/__sim\//],
    [[{ ...notes, routes: [{ ...notes.routes[2], body: shape.string() }] }], /declared as an object/],
    [[{ ...notes, routes: [{ ...notes.routes[2], encoding: 'xml' }] }], /no encoding xml/],
  ];
  for (const [areaList, message] of cases) assert.throws(() => practiceModel({}, { areaList }), message);
});
