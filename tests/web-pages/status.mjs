// Asks the native side for the desktop status as soon as the page runs and shows the answer as
// JSON text, members in the order they arrived, or the rejection text.
const bridge = window.__ORDALO__;

if (bridge) {
  bridge.core.invoke('desktop_status').then(
    (status) => {
      document.querySelector('#status').textContent = JSON.stringify(status);
    },
    (error) => {
      document.querySelector('#failure').textContent = String(error);
    },
  );
} else {
  document.querySelector('#failure').textContent = 'keine Desktop-Brücke';
}
