// The mail preview of a dialog: the practice's e-mail in a sandboxed frame that runs no script and
// loads nothing from the network, as tall as the mail's body. One live preview per instance; it
// ends with `clear`, the next `render` or the closing of the dialog.
import { renderPracticeMailPreview } from './email-core.mjs';

// Only inline styles and data images; nothing leaves the page.
const PREVIEW_POLICY = "default-src 'none'; img-src data:; style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'";
const POLICY_META = `<meta http-equiv="Content-Security-Policy" content="${PREVIEW_POLICY}">`;

// The mail as an inline document for a preview frame: the rendered HTML with a head that starts with
// the policy. A frame that grows with its body hides its own scroll bars; one of a fixed height
// (`scrolls`) keeps them, so the end of a long mail stays in reach.
export function mailPreviewDocument(input, { scrolls = false } = {}) {
  const html = renderPracticeMailPreview(input);
  if (!html.includes('<head>')) throw new Error('message_mail_preview_head_missing');
  const overflow = scrolls ? '' : 'html{overflow:hidden}';
  return html.replace('<head>', `<head>${POLICY_META}<style>${overflow}body{overflow-wrap:anywhere}</style>`);
}

export function createMessageMailPreview(dialog) {
  const documentRef = dialog.ownerDocument;
  const view = documentRef.defaultView;
  let live = null;

  function clear() {
    if (!live) return;
    live.frame.removeEventListener('load', live.onLoad);
    live.observer?.disconnect();
    if (live.pendingFrame !== null) view.cancelAnimationFrame(live.pendingFrame);
    live.wrapper.remove();
    live = null;
  }

  // Follows the body's height for as long as this preview, its dialog and its document last.
  function followHeight(preview) {
    const { frame, wrapper } = preview;
    const frameDocument = frame.contentDocument;
    const current = () => live === preview && dialog.open && wrapper.isConnected
      && frame.contentDocument === frameDocument;
    if (!frameDocument || frameDocument.URL !== 'about:srcdoc' || !current()) return;
    // A frame moved in the page loads again; the new document gets the one observer.
    preview.observer?.disconnect();
    const applyHeight = () => {
      preview.pendingFrame = null;
      if (!current() || !frameDocument.body) return;
      const border = frame.offsetHeight - frame.clientHeight;
      frame.style.height = `${Math.ceil(frameDocument.body.getBoundingClientRect().height) + border}px`;
    };
    applyHeight();
    preview.observer = new view.ResizeObserver(() => {
      if (preview.pendingFrame === null) preview.pendingFrame = view.requestAnimationFrame(applyHeight);
    });
    preview.observer.observe(frameDocument.body);
  }

  function render(input) {
    const srcdoc = mailPreviewDocument(input);
    clear();

    const wrapper = documentRef.createElement('div');
    wrapper.className = 'message-mail-preview';
    wrapper.tabIndex = 0;
    wrapper.setAttribute('role', 'group');
    wrapper.setAttribute('aria-label', 'Persönliche E-Mail-Vorschau');
    const frame = documentRef.createElement('iframe');
    frame.className = 'message-mail-preview-frame';
    frame.title = 'E-Mail im Praxislayout';
    frame.tabIndex = -1;
    // Same origin only, so the page can measure the body; without allow-scripts nothing runs.
    frame.setAttribute('sandbox', 'allow-same-origin');
    frame.referrerPolicy = 'no-referrer';
    frame.srcdoc = srcdoc;
    wrapper.append(frame);

    const preview = { wrapper, frame, observer: null, pendingFrame: null, onLoad: null };
    preview.onLoad = () => followHeight(preview);
    frame.addEventListener('load', preview.onLoad);
    live = preview;
    return wrapper;
  }

  dialog.addEventListener('close', clear);
  return { render, clear };
}
