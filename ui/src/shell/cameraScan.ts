// Reading one QR code with a phone's own full-screen camera scanner (the
// shell's barcode-scanner plug-in), asking for the camera first when needed.
import { errorText, pluginCall } from './api';

const SCANNER = 'barcode-scanner';
/** What a refused camera fails with; views answer it with their own advice. */
export const CAMERA_DENIED = 'camera-denied';

const cameraState = (answer: unknown): string => (answer as { camera?: string } | null)?.camera ?? '';

/** The content of the one QR code read; rejects with "camera-denied" when the camera stays refused. */
export async function scanQrWithCamera(): Promise<string> {
  if (cameraState(await pluginCall(SCANNER, 'check_permissions')) !== 'granted') {
    if (cameraState(await pluginCall(SCANNER, 'request_permissions')) !== 'granted') throw new Error(CAMERA_DENIED);
  }
  const scanned = (await pluginCall(SCANNER, 'scan', { windowed: false, formats: ['QR_CODE'] })) as { content?: unknown } | null;
  return typeof scanned?.content === 'string' ? scanned.content : '';
}

/** Stops a running scan; there may be none. */
export function cancelScan(): void {
  pluginCall(SCANNER, 'cancel').catch(() => {});
}

/** A scan's failure as a view shows it: `denied` when the camera was refused, else the failure's own text. */
export function scanFailureText(failure: unknown, denied: string): string {
  const text = errorText(failure);
  return text.includes(CAMERA_DENIED) ? denied : text;
}
