// The contact list of the signed-in T2med user: one page of the patients whose contact data or
// consent has gaps, for the practice of the chart session in the header.
import { requestGuards } from './guards.mjs';
import { LIST_FILTERS, patientList } from '../model/patient-lists.mjs';
import { answer, objectBody, refuse } from './validate.mjs';

const MAXIMUM_COUNT = { quarters: 40, years: 10 };
const SEARCH_LIMIT = 100;

function validRequest(given) {
  return given !== null && LIST_FILTERS.includes(given.filter) && Object.hasOwn(MAXIMUM_COUNT, given.unit) &&
    Number.isInteger(given.count) && given.count >= 1 && given.count <= MAXIMUM_COUNT[given.unit] &&
    typeof given.search === 'string' && given.search.length <= SEARCH_LIMIT && given.search === given.search.trim() &&
    Number.isInteger(given.page) && given.page >= 0;
}

export function patientListRoutes(world) {
  const { withSession } = requestGuards(world);
  return {
    'POST /v1/t2med/patient-lists': withSession(({ body }, session) => {
      const given = objectBody(body, ['filter', 'unit', 'count', 'search', 'page']);
      if (!validRequest(given)) return refuse(400, 'patient_list_input_invalid');
      const user = world.practices.userById(session.userId);
      const list = patientList(world.patients, {
        ...given, practiceId: session.groupId, username: user?.username ?? session.userId,
        today: world.today(), now: new Date(),
      });
      return list.refused ? refuse(413, list.refused) : answer(200, list);
    }),
  };
}
