// The chip beside "SMS senden" that shows the chosen doctor role and practice site of the chart
// entry: its text, tooltip and colours, with the text colour chosen for readable contrast.
const ROLE_COLOR = /^#[0-9a-f]{6}$/i;
const NEUTRAL_BACKGROUND = '#E8EDF0';
const WHITE = '#FFFFFF';
const INK = '#102B37';
const BLACK = '#000000';
const MIN_CONTRAST = 4.5;

// Relative luminance after WCAG 2.
function channelLuminance(value) {
  const share = value / 255;
  return share <= 0.04045 ? share / 12.92 : ((share + 0.055) / 1.055) ** 2.4;
}

function luminance(red, green, blue) {
  return 0.2126 * channelLuminance(red) + 0.7152 * channelLuminance(green) + 0.0722 * channelLuminance(blue);
}

const INK_LUMINANCE = luminance(16, 43, 55);

function foregroundOn(background) {
  const rgb = [1, 3, 5].map((start) => Number.parseInt(background.slice(start, start + 2), 16));
  const light = luminance(...rgb);
  if (1.05 / (light + 0.05) >= MIN_CONTRAST) return WHITE;
  if ((light + 0.05) / (INK_LUMINANCE + 0.05) >= MIN_CONTRAST) return INK;
  return BLACK;
}

export function chartChip(role, site) {
  const background = typeof role?.color === 'string' && ROLE_COLOR.test(role.color) ? role.color : NEUTRAL_BACKGROUND;
  const colors = { background, foreground: foregroundOn(background) };
  if (!role || !site) {
    return { text: 'Arzt/Praxis wählen', ...colors, title: 'Arztrolle und Praxis für den Akteneintrag auswählen' };
  }
  const colorName = role.colorName ? ` · ${role.colorName}` : '';
  return {
    text: `${role.shortCode || role.name}/${site.shortCode || site.name}`,
    ...colors,
    title: `${role.name} / ${site.name}${colorName} · Auswahl ändern`,
  };
}
