// The answer to a prompt that asks the user about one request: while it is
// sent the buttons wait; a refused command keeps the prompt with the error,
// so a failure never reads as a decision taken; a new request starts clean.
import { errorText } from '../../shell/api';

export class Answering {
  busy = $state(false);
  error = $state('');
  #shownFor: unknown = null;

  /** Clears the error when the prompt moves to another request. */
  track(request: unknown): void {
    if (request === this.#shownFor) return;
    this.#shownFor = request;
    this.error = '';
  }

  /** Sends the answer; `done` runs once the command took it. */
  async send(answer: () => Promise<unknown>, done: () => void): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = '';
    try {
      await answer();
      done();
    } catch (e) {
      this.error = errorText(e);
    } finally {
      this.busy = false;
    }
  }
}
