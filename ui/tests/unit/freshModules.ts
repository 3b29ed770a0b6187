// Runs before every test file. Workers keep one module graph from file to
// file (a fresh jsdom and graph per file cost more than the tests), so the
// page's own modules are dropped here and load again bound to this file's
// window; the libraries under node_modules stay loaded.
import { vi } from 'vitest';

vi.resetModules();
