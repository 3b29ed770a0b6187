// The speech model files kept on this device: IndexedDB "quor-speech", whole
// files under their request URL, with their sizes apart so the total is summed
// without reading any file. The page loads this module lazily; the worker
// bundles its own copy.
//
// Files are stored as blobs: the browser keeps a blob's bytes on its side, so
// storing one moves no bytes through the page and reading one hands back a
// handle that is read only when the answer's body is. Stored as an ArrayBuffer
// the bytes were copied and serialised on the way in and out, several times
// slower than fetching them from a server on this machine.

const DB_NAME = 'quor-speech';
const FILES = 'files';
const SIZES = 'sizes';

interface StoredFile {
  /** An ArrayBuffer in files stored by earlier versions of the page, which still read. */
  data: Blob | ArrayBuffer;
  type: string;
}

let connection: Promise<IDBDatabase> | null = null;

function requestDone<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('aborted'));
  });
}

function transactionDone(tx: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    tx.oncomplete = () => resolve();
    tx.onerror = () => reject(tx.error ?? new Error('aborted'));
    tx.onabort = () => reject(tx.error ?? new Error('aborted'));
  });
}

function open(): Promise<IDBDatabase> {
  if (connection) return connection;
  const opening = new Promise<IDBDatabase>((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, 1);
    request.onupgradeneeded = () => {
      request.result.createObjectStore(FILES);
      request.result.createObjectStore(SIZES);
    };
    request.onsuccess = () => {
      const db = request.result;
      // Another connection wants to delete or upgrade: step aside.
      db.onversionchange = () => {
        db.close();
        if (connection === opening) connection = null;
      };
      resolve(db);
    };
    request.onerror = () => reject(request.error ?? new Error('could not open the model cache'));
  });
  connection = opening;
  opening.catch(() => {
    if (connection === opening) connection = null;
  });
  return opening;
}

const keyOf = (request: string | URL | Request): string =>
  typeof request === 'string' ? request : request instanceof URL ? request.href : request.url;

export const modelCache = {
  async match(request: string | URL | Request): Promise<Response | undefined> {
    const db = await open();
    const stored = (await requestDone(db.transaction(FILES, 'readonly').objectStore(FILES).get(keyOf(request)))) as
      | StoredFile
      | undefined;
    if (!stored) return undefined;
    const size = stored.data instanceof Blob ? stored.data.size : stored.data.byteLength;
    return new Response(stored.data, { headers: { 'content-type': stored.type, 'content-length': String(size) } });
  },

  async put(request: string | URL | Request, response: Response): Promise<void> {
    const data = await response.blob();
    const type = response.headers.get('content-type') || 'application/octet-stream';
    const key = keyOf(request);
    const db = await open();
    const tx = db.transaction([FILES, SIZES], 'readwrite');
    tx.objectStore(FILES).put({ data, type } satisfies StoredFile, key);
    tx.objectStore(SIZES).put(data.size, key);
    await transactionDone(tx);
  },
};

export async function modelCacheBytes(): Promise<number> {
  const db = await open();
  const sizes = (await requestDone(db.transaction(SIZES, 'readonly').objectStore(SIZES).getAll())) as number[];
  return sizes.reduce((sum, n) => sum + n, 0);
}

/** Deletes every file whose URL begins with `prefix`. */
export async function forgetModelFiles(prefix: string): Promise<void> {
  const db = await open();
  const range = IDBKeyRange.bound(prefix, `${prefix}\uffff`);
  const tx = db.transaction([FILES, SIZES], 'readwrite');
  tx.objectStore(FILES).delete(range);
  tx.objectStore(SIZES).delete(range);
  await transactionDone(tx);
}

export async function clearModelCache(): Promise<void> {
  if (connection) {
    const db = await connection.catch(() => null);
    db?.close();
  }
  connection = null;
  await new Promise<void>((resolve, reject) => {
    const request = indexedDB.deleteDatabase(DB_NAME);
    request.onsuccess = () => resolve();
    request.onerror = () => reject(request.error ?? new Error('could not delete the model cache'));
    // "blocked" only means another window still has it open; the deletion waits.
  });
}
