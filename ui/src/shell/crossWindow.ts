// Following a preference that another window of the application changes:
// every window shares one local storage, whose "storage" event fires in the
// windows that did not make the change.

type Follower = () => void;

const followers = new Map<string, Follower[]>();
let installed = false;

function runAll(list: Follower[]): void {
  for (const fn of list) {
    try {
      fn();
    } catch (error) {
      console.error('crossWindow follower failed', error);
    }
  }
}

function onStorage(event: StorageEvent): void {
  if (event.key === null) {
    // Storage was cleared: every followed key changed.
    runAll([...followers.values()].flat());
    return;
  }
  const list = followers.get(event.key);
  if (list) runAll([...list]);
}

/** Runs `fn` whenever another window changes `key`; returns the unfollow. */
export function followStorage(key: string, fn: Follower): () => void {
  if (!installed && typeof window !== 'undefined') {
    window.addEventListener('storage', onStorage);
    installed = true;
  }
  const list = followers.get(key) ?? [];
  list.push(fn);
  followers.set(key, list);
  return () => {
    const current = followers.get(key);
    if (!current) return;
    const at = current.indexOf(fn);
    if (at >= 0) current.splice(at, 1);
    if (current.length === 0) followers.delete(key);
  };
}
