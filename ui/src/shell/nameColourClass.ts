// A name's colour as a class: one rule per hue, all made once, so that a list
// of faces shares style rules instead of each face parsing a style text of its
// own. The colours are those of `nameColour`.

import { hueColour, nameHue } from './names';

const HUES = 360;
let sheetMade = false;

function makeSheet(): void {
  sheetMade = true;
  const rules = Array.from({ length: HUES }, (_, hue) => `.name-hue-${hue}{background:${hueColour(hue)}}`);
  const sheet = document.createElement('style');
  sheet.textContent = rules.join('\n');
  document.head.append(sheet);
}

/** The class that puts `text`'s name colour behind an element. */
export function nameColourClass(text: string): string {
  if (!sheetMade) makeSheet();
  return `name-hue-${nameHue(text)}`;
}
