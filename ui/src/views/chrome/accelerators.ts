// Global shortcut texts as the shell's hotkeys take them ("CommandOrControl+
// Shift+K", "Mouse4"), recorded from key and pointer events and shown in the
// platform's words.

const MOUSE: Record<number, { accelerator: string; label: string }> = {
  1: { accelerator: 'Mouse3', label: 'Middle click' },
  3: { accelerator: 'Mouse4', label: 'Side button (back)' },
  4: { accelerator: 'Mouse5', label: 'Side button (forward)' },
};

type KeyLike = Pick<KeyboardEvent, 'code' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>;

function keyName(code: string): string | null {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  if (/^F[0-9]{1,2}$/.test(code)) return code;
  if (code === 'Space') return 'Space';
  if (code === 'Backquote') return '`';
  return null;
}

/** The accelerator of a key press; none without a modifier or for keys the shell cannot grab. */
export function acceleratorFromKey(event: KeyLike, isMac: boolean): string | null {
  const modifiers: string[] = [];
  if (isMac) {
    if (event.metaKey) modifiers.push('CommandOrControl');
    if (event.ctrlKey) modifiers.push('Control');
  } else {
    if (event.ctrlKey) modifiers.push('CommandOrControl');
    if (event.metaKey) modifiers.push('Super');
  }
  if (event.altKey) modifiers.push('Alt');
  if (event.shiftKey) modifiers.push('Shift');
  const key = keyName(event.code);
  if (!key || modifiers.length === 0) return null;
  return [...modifiers, key].join('+');
}

/** The accelerator of a pointer button: the middle and the two side buttons. */
export function mouseAccelerator(event: Pick<PointerEvent, 'button'>): string | null {
  return MOUSE[event.button]?.accelerator ?? null;
}

export function isMouseAccelerator(accelerator: string): boolean {
  return Object.values(MOUSE).some((m) => m.accelerator === accelerator);
}

export function acceleratorLabel(accelerator: string, isMac: boolean): string {
  const mouse = Object.values(MOUSE).find((m) => m.accelerator === accelerator);
  if (mouse) return mouse.label;
  return accelerator.replaceAll('CommandOrControl', isMac ? 'Cmd' : 'Ctrl');
}
