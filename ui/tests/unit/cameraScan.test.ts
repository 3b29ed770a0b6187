import { beforeEach, describe, expect, test } from 'vitest';
import { cancelScan, scanFailureText, scanQrWithCamera } from '../../src/shell/cameraScan';
import { installFakeBridge } from '../support/fake-bridge.js';

const DENIED = 'Quor needs the camera to read a code. You can paste it instead.';
let fake: ReturnType<typeof installFakeBridge>;
const scanner = (cmd: string) => `plugin:barcode-scanner|${cmd}`;
const asked = () => fake.calls.map((c: { cmd: string }) => c.cmd.replace('plugin:barcode-scanner|', ''));

describe('scanQrWithCamera', () => {
  beforeEach(() => {
    fake = installFakeBridge({ answers: { [scanner('scan')]: { content: 'quor:id/abc', format: 'QR_CODE' }, [scanner('cancel')]: { error: 'nothing to cancel' } } });
  });

  test.each([
    ['granted already: scans at once', 'granted', null, ['check_permissions', 'scan']],
    ['asked and allowed: scans', 'prompt', 'granted', ['check_permissions', 'request_permissions', 'scan']],
  ])('%s', async (_, state, afterAsking, calls) => {
    fake.answers[scanner('check_permissions')] = { camera: state };
    fake.answers[scanner('request_permissions')] = { camera: afterAsking };
    expect(await scanQrWithCamera()).toBe('quor:id/abc');
    expect(asked()).toEqual(calls);
    expect(fake.calls.at(-1)?.args).toEqual({ windowed: false, formats: ['QR_CODE'] });
  });

  test('a camera still refused after asking fails with "camera-denied" and never scans', async () => {
    fake.answers[scanner('check_permissions')] = { camera: 'prompt' };
    fake.answers[scanner('request_permissions')] = { camera: 'denied' };
    const failure = await scanQrWithCamera().catch((e) => e);
    expect(scanFailureText(failure, DENIED)).toBe(DENIED);
    expect(asked()).toEqual(['check_permissions', 'request_permissions']);
  });

  test('a failing scan rejects with its own text; cancelling when nothing runs is quiet', async () => {
    fake.answers[scanner('check_permissions')] = { camera: 'granted' };
    fake.answers[scanner('scan')] = { error: 'the scan was cancelled' };
    const failure = await scanQrWithCamera().catch((e) => e);
    expect(scanFailureText(failure, DENIED)).toBe('the scan was cancelled');
    cancelScan();
    await Promise.resolve();
    expect(asked().at(-1)).toBe('cancel');
  });
});
