// Gives the workspace its link to the practice registration pages.
'use strict';

(() => {
  const host = document.getElementById('practice-setup-link') || document.getElementById('settings-view');
  if (!host) {
    return;
  }
  const link = document.createElement('a');
  link.className = 'ghost-button';
  link.href = './setup.html';
  link.textContent = 'Praxisregistrierung öffnen';
  host.append(link);
})();
