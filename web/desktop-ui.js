// The update overlay: shows the native update status, and while an update is checked,
// downloaded or installed covers the page and makes its main element inert, re-reading the
// status 500 ms after each answer until the phase no longer blocks.
'use strict';

(() => {
  const bridge = window.__ORDALO__;
  if (!bridge || !bridge.core || typeof bridge.core.invoke !== 'function') {
    return;
  }

  const REREAD_MS = 500;
  // Between the end of the page's content and the panel's top edge.
  const ROOM_GAP_PX = 8;
  const BLOCKING = ['checking', 'downloading', 'installing'];
  const QUIET = ['current', 'development', 'manual'];
  const PLATFORM_LABELS = { windows: 'Windows-App', macos: 'Mac-App', linux: 'Linux-App' };

  const version = document.getElementById('dashboard-version');
  const pageMain = document.querySelector('.app-shell, #startup, #setup, #login');

  if (version) {
    version.textContent = 'Version wird geladen …';
  }
  const panel = document.createElement('div');
  panel.className = 'desktop-update-panel';
  panel.setAttribute('role', 'status');
  const heading = document.createElement('strong');
  heading.textContent = 'Ordalo startet';
  const text = document.createElement('p');
  text.textContent = 'Updates werden geprüft …';
  panel.append(heading, text);
  const overlay = document.createElement('div');
  overlay.className = 'desktop-update-overlay';
  document.body.append(panel, overlay);

  const platformLabel = (platform) =>
    (Object.hasOwn(PLATFORM_LABELS, platform) ? PLATFORM_LABELS[platform] : 'Desktop-App');

  function percentage(downloaded, total) {
    return Math.min(100, Math.round((downloaded / total) * 100));
  }

  // While the panel stands in the corner of a usable page (it stays there for the page's life),
  // the page gets as much room at its end as the panel covers, so that whatever lies under the
  // panel can be scrolled out from under it. A hidden or centred panel needs none.
  function keepRoom() {
    const box = panel.getBoundingClientRect();
    const corner = !panel.hidden && !panel.classList.contains('desktop-update-busy') && box.height > 0;
    if (corner) {
      document.documentElement.style.setProperty('--desktop-update-room', `${Math.ceil(window.innerHeight - box.top) + ROOM_GAP_PX}px`);
    } else {
      document.documentElement.style.removeProperty('--desktop-update-room');
    }
  }
  if (typeof ResizeObserver === 'function') {
    new ResizeObserver(keepRoom).observe(panel);
  }

  function block(blocking) {
    overlay.hidden = !blocking;
    pageMain?.toggleAttribute('inert', blocking);
    panel.classList.toggle('desktop-update-busy', blocking);
  }

  function show(status) {
    heading.textContent = `Ordalo ${status.version} · ${platformLabel(status.platform)}`;
    if (version) {
      version.textContent = `v${status.version}`;
    }
    const blocking = BLOCKING.includes(status.phase);
    // The download's length stays in the status after the download; a failed or finished
    // update shows its message alone.
    const hasTotal = status.total !== null && status.total !== undefined && status.total !== 0;
    text.textContent = hasTotal && blocking
      ? `${status.message} (${percentage(status.downloaded, status.total)} %)`
      : status.message;
    block(blocking);
    panel.hidden = QUIET.includes(status.phase);
    keepRoom();
    return blocking;
  }

  async function read() {
    let status;
    try {
      status = await bridge.core.invoke('desktop_status', {});
    } catch {
      if (version) {
        version.textContent = 'Version nicht verfügbar';
      }
      text.textContent = 'Updatestatus nicht verfügbar. Keine Installation ausgeführt.';
      block(false);
      keepRoom();
      return;
    }
    if (show(status)) {
      window.setTimeout(read, REREAD_MS);
    }
  }

  read();
})();
