// The Escape stack: Escape closes the newest open dialog or menu only.

type Close = () => void;

const stack: Close[] = [];

function onKey(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.isComposing || event.defaultPrevented) return;
  const close = stack[stack.length - 1];
  if (!close) return;
  event.preventDefault();
  event.stopPropagation();
  close();
}

/** Registers a close action; the returned function removes it. */
export function onEscape(close: Close): () => void {
  if (stack.length === 0) window.addEventListener('keydown', onKey, true);
  stack.push(close);
  return () => {
    const at = stack.lastIndexOf(close);
    if (at < 0) return;
    stack.splice(at, 1);
    if (stack.length === 0) window.removeEventListener('keydown', onKey, true);
  };
}
