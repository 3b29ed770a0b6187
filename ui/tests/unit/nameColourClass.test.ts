import { expect, test } from 'vitest';
import { nameColourClass } from '../../src/shell/nameColourClass';
import { nameColour, nameHue } from '../../src/shell/names';

test("a name's class draws exactly its name colour, for every hue", () => {
  // One name for each of the 360 hues.
  const names = new Map<number, string>();
  for (let i = 0; names.size < 360; i++) if (!names.has(nameHue(`acc-${i}`))) names.set(nameHue(`acc-${i}`), `acc-${i}`);
  const face = document.body.appendChild(document.createElement('span'));
  const probe = document.body.appendChild(document.createElement('span'));
  for (const name of names.values()) {
    face.className = nameColourClass(name);
    probe.style.background = nameColour(name);
    expect(getComputedStyle(face).backgroundColor, name).toBe(getComputedStyle(probe).backgroundColor);
  }
  face.remove();
  probe.remove();
});

test('the rules are made once, however many faces ask', () => {
  nameColourClass('ann');
  const before = document.querySelectorAll('style').length;
  for (let i = 0; i < 50; i++) nameColourClass(`acc-${i}`);
  expect(document.querySelectorAll('style').length).toBe(before);
  expect(nameColourClass('acc-ann')).toBe(`name-hue-${nameHue('acc-ann')}`);
});
