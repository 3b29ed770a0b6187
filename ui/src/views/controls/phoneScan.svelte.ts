// A scan with a phone's own camera scanner as a view runs it: one at a time,
// its answer dropped once the view has moved on, and a refused camera told in
// the view's own words.
import { cancelScan, scanFailureText, scanQrWithCamera } from '../../shell/cameraScan';

export class PhoneScan {
  scanning = $state(false);
  #cancelled = false;

  /**
   * Reads one code: `onRead` gets its text, or `onError` the failure (`denied`
   * when the camera was refused). Neither is called after `cancel`.
   */
  async run(onRead: (text: string) => void, onError: (text: string) => void, denied: () => string): Promise<void> {
    if (this.scanning) return;
    this.scanning = true;
    this.#cancelled = false;
    let text: string;
    try {
      text = await scanQrWithCamera();
    } catch (failure) {
      if (!this.#cancelled) onError(scanFailureText(failure, denied()));
      return;
    } finally {
      this.scanning = false;
    }
    if (!this.#cancelled) onRead(text);
  }

  /** Stops a running scan; its answer goes nowhere. */
  cancel(): void {
    if (!this.scanning) return;
    this.#cancelled = true;
    cancelScan();
  }
}
