// Fixture of the mail preview: a dialog that shows it, counters of the size observers and frame
// callbacks the page holds, and the logo creation on images drawn here. Tests drive it through
// window.mailFixture; body[data-ready] marks it mounted.
import { createMessageMailPreview } from './message-mail-preview.mjs';
import { normalizePracticeLogo } from './email-core.mjs';
import { WEBP_SAMPLE_BASE64 } from './webp-sample.mjs';

// Counts what the preview holds: observers that observe, frame callbacks not yet run. `afterResize`
// runs right after an observer's callback, while the frame callback it asked for is pending.
const held = { observing: 0, frames: new Set(), afterResize: null };
const NativeResizeObserver = window.ResizeObserver;
window.ResizeObserver = class extends NativeResizeObserver {
  #observing = false;
  constructor(callback) {
    super((entries, observer) => {
      callback(entries, observer);
      held.afterResize?.();
    });
  }
  observe(target, options) {
    if (!this.#observing) held.observing += 1;
    this.#observing = true;
    super.observe(target, options);
  }
  disconnect() {
    if (this.#observing) held.observing -= 1;
    this.#observing = false;
    super.disconnect();
  }
};
const nativeRequestFrame = window.requestAnimationFrame.bind(window);
const nativeCancelFrame = window.cancelAnimationFrame.bind(window);
window.requestAnimationFrame = (callback) => {
  const id = nativeRequestFrame((time) => {
    held.frames.delete(id);
    callback(time);
  });
  held.frames.add(id);
  return id;
};
window.cancelAnimationFrame = (id) => {
  held.frames.delete(id);
  nativeCancelFrame(id);
};

const dialog = document.getElementById('mail-dialog');
const slot = document.getElementById('mail-slot');
const preview = createMessageMailPreview(dialog);
const frame = () => document.querySelector('.message-mail-preview-frame');

const encode = (canvas, type, quality) => new Promise((resolve) => canvas.toBlob(resolve, type, quality));

// An image of the given size: a white cross on teal, or noise that hardly compresses.
function drawImage(width, height, noise) {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d');
  if (noise) {
    const pixels = context.createImageData(width, height);
    // getRandomValues fills at most 65,536 bytes a call.
    for (let offset = 0; offset < pixels.data.length; offset += 65536) {
      crypto.getRandomValues(pixels.data.subarray(offset, offset + 65536));
    }
    for (let alpha = 3; alpha < pixels.data.length; alpha += 4) pixels.data[alpha] = 255;
    context.putImageData(pixels, 0, 0);
  } else {
    context.fillStyle = '#0f766e';
    context.fillRect(0, 0, width, height);
    context.fillStyle = '#ffffff';
    context.fillRect(width * 0.45, height * 0.2, width * 0.1, height * 0.6);
    context.fillRect(width * 0.2, height * 0.45, width * 0.6, height * 0.1);
  }
  return canvas;
}

const imageSize = (source) => new Promise((resolve, reject) => {
  const image = new Image();
  image.onload = () => resolve({ width: image.naturalWidth, height: image.naturalHeight });
  image.onerror = () => reject(new Error('the logo does not decode'));
  image.src = source;
});

window.mailFixture = {
  open(input) {
    if (!dialog.open) dialog.showModal();
    slot.append(preview.render(input));
  },
  clear: () => preview.clear(),
  close: () => dialog.close(),
  state() {
    const shown = frame();
    const body = shown?.contentDocument?.body;
    return {
      wrappers: document.querySelectorAll('.message-mail-preview').length,
      observing: held.observing,
      pendingFrames: held.frames.size,
      frameHeight: shown ? shown.getBoundingClientRect().height : null,
      bodyHeight: body ? body.getBoundingClientRect().height : null,
      frameBorder: shown ? shown.offsetHeight - shown.clientHeight : null,
    };
  },
  // Grows the mail's body by `pixels`.
  grow(pixels) {
    const block = frame().contentDocument.createElement('div');
    block.style.height = `${pixels}px`;
    frame().contentDocument.body.append(block);
  },
  // Grows the body and clears the preview right after the size observer asked for a frame
  // callback; answers what was pending then and what is left.
  clearWhileFramePending() {
    return new Promise((resolve) => {
      held.afterResize = () => {
        held.afterResize = null;
        const pendingBefore = held.frames.size;
        preview.clear();
        resolve({ pendingBefore, pendingAfter: held.frames.size, observing: held.observing });
      };
      this.grow(50);
    });
  },
  // Puts an image and a style sheet into the shown mail that would load from `url`.
  loadIntoMail(url) {
    const mailDocument = frame().contentDocument;
    const image = mailDocument.createElement('img');
    image.src = `${url}?image`;
    const sheet = mailDocument.createElement('link');
    sheet.rel = 'stylesheet';
    sheet.href = `${url}?sheet`;
    mailDocument.body.append(image, sheet);
  },
  // The same image in the page itself, where the page's own policy lets it load.
  loadIntoPage(url) {
    const image = document.createElement('img');
    const settled = new Promise((resolve) => {
      image.addEventListener('error', () => resolve('error'), { once: true });
      image.addEventListener('load', () => resolve('load'), { once: true });
    });
    image.src = `${url}?page`;
    document.body.append(image);
    return settled.finally(() => image.remove());
  },
  // What the canvas hands back when asked for `type`.
  async canvasEncodes(type) {
    const blob = await encode(drawImage(16, 16, false), type, 0.8);
    return blob?.type ?? null;
  },
  // Makes a logo of an image drawn here and encoded as `type`, or of the WebP sample: answers
  // {uploadBytes, prefix, bytes, width, height} of the logo, or {uploadBytes, error}.
  async logo({ type, width, height, noise = false, sample = false }) {
    const upload = sample
      ? new Blob([Uint8Array.from(atob(WEBP_SAMPLE_BASE64), (character) => character.charCodeAt(0))])
      : await encode(drawImage(width, height, noise), type, 0.92);
    const file = new File([upload], `logo.${type.split('/')[1]}`, { type });
    try {
      const logo = await normalizePracticeLogo(file);
      const [prefix, base64] = logo.split(',');
      return { uploadBytes: file.size, prefix, bytes: atob(base64).length, ...(await imageSize(logo)) };
    } catch (error) {
      return { uploadBytes: file.size, error: error.message };
    }
  },
  // For drivers that wait for no promise: starts one of the calls above and keeps its outcome
  // in `outcome` ({value} or {error}).
  start(name, ...args) {
    this.outcome = null;
    Promise.resolve(this[name](...args)).then(
      (value) => { this.outcome = { value }; },
      (error) => { this.outcome = { error: error.message }; },
    );
  },
  outcome: null,
};
document.body.dataset.ready = 'true';
