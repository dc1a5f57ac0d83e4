// The sites of the session's practice as the workspace offers them for selection, with whether
// the user may edit each one's settings and may manage the SMS dispatch switch. A read without
// a body that needs the chart session.
import { requestGuards } from './guards.mjs';
import { answer, refuse } from './validate.mjs';

export function siteRoutes(world) {
  const { withSession } = requestGuards(world);

  return {
    'GET /v1/t2med/site-settings/options': withSession(({ body, query }, session) => {
      if (body !== '' || [...query.keys()].length > 0) return refuse(400, 'site_settings_options_invalid');
      const practice = world.practices.practice(session.groupId);
      const user = world.practices.userById(session.userId);
      return answer(200, {
        sites: practice.sites.map(({ id, name, bsnr, canEdit }) => ({ id, name, bsnr, canEdit })),
        canManageSmsDispatch: user.managesSmsDispatch,
      });
    }),
  };
}
