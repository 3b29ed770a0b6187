// A scan with a phone's own camera scanner as a view runs it: one at a time,
// its answer dropped once the view has moved on, and a refused camera told in
// the view's own words.
import { cancelScan, scanFailureText, scanQrWithCamera } from '../../shell/cameraScan';

export class PhoneScan {
  scanning = $state(false);
  /** Counts scans and cancels: an answer counts only for the scan still current. */
  #current = 0;

  /**
   * Reads one code: `onRead` gets its text, or `onError` the failure (`denied`
   * when the camera was refused). Neither is called after `cancel`.
   */
  async run(onRead: (text: string) => void, onError: (text: string) => void, denied: () => string): Promise<void> {
    if (this.scanning) return;
    const scan = ++this.#current;
    this.scanning = true;
    let text: string;
    try {
      text = await scanQrWithCamera();
    } catch (failure) {
      if (scan !== this.#current) return;
      this.scanning = false;
      onError(scanFailureText(failure, denied()));
      return;
    }
    if (scan !== this.#current) return;
    this.scanning = false;
    onRead(text);
  }

  /** Stops a running scan at once; its answer, whenever it comes, goes nowhere. */
  cancel(): void {
    if (!this.scanning) return;
    this.#current++;
    this.scanning = false;
    cancelScan();
  }
}
