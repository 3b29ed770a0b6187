// The page's one tooltip, shared by every element that asks for it: shown
// after a short hover or at once on keyboard focus, hidden only by its owner.

import { placeTooltip } from '../../shell/placement';

export const HOVER_DELAY_MS = 350;

let tip: HTMLDivElement | null = null;
let owner: HTMLElement | null = null;

function element(): HTMLDivElement {
  if (!tip) {
    tip = document.createElement('div');
    tip.className = 'quor-tooltip';
    tip.setAttribute('aria-hidden', 'true');
    document.body.appendChild(tip);
  }
  return tip;
}

function titlebarHeight(): number {
  const value = parseFloat(getComputedStyle(document.documentElement).getPropertyValue('--titlebar-height'));
  return Number.isFinite(value) ? value : 0;
}

function show(target: HTMLElement, text: string): void {
  if (!text) return;
  const tipElement = element();
  tipElement.textContent = text;
  tipElement.style.visibility = 'hidden';
  tipElement.classList.add('shown');
  const tipBox = tipElement.getBoundingClientRect();
  const box = placeTooltip(target.getBoundingClientRect(), tipBox.width, tipBox.height, window.innerWidth, titlebarHeight());
  tipElement.style.left = `${box.left}px`;
  tipElement.style.top = `${box.top}px`;
  tipElement.style.visibility = '';
  owner = target;
}

function hide(target: HTMLElement): void {
  if (owner !== target || !tip) return;
  tip.classList.remove('shown');
  owner = null;
}

export function tooltip(target: HTMLElement, initial: string) {
  let text = initial;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const cancel = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const enter = () => {
    cancel();
    timer = setTimeout(() => show(target, text), HOVER_DELAY_MS);
  };
  const focus = () => {
    cancel();
    if (target.matches(':focus-visible')) show(target, text);
  };
  const leave = () => {
    cancel();
    hide(target);
  };
  const key = (event: KeyboardEvent) => {
    if (event.key === 'Escape') leave();
  };
  const events: [string, EventListener][] = [
    ['pointerenter', enter],
    ['focus', focus],
    ['pointerleave', leave],
    ['click', leave],
    ['blur', leave],
    ['keydown', key as EventListener],
  ];
  for (const [name, fn] of events) target.addEventListener(name, fn);
  return {
    update(next: string) {
      text = next;
      if (owner !== target) return;
      if (text) show(target, text);
      else hide(target);
    },
    destroy() {
      cancel();
      hide(target);
      for (const [name, fn] of events) target.removeEventListener(name, fn);
    },
  };
}
