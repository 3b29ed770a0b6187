// A long list drawn from its top a screenful at a time: the first rows fill
// the window, and another screenful follows whenever the reader nears the
// last one drawn, so a list of thousands costs only what has been seen.
import { DRAWN_BEYOND_VIEW_PX, screenfulOfRows } from '../../shell/rowLayout';

export class DrawnRows {
  count = $state(0);
  readonly #step: number;

  /** `rowPx`: the shortest a row can be; `viewPx`: the height the list may fill. */
  constructor(rowPx: number, viewPx = window.innerHeight) {
    this.#step = screenfulOfRows(rowPx, viewPx);
    this.count = this.#step;
  }

  /** For the scrolling element's scroll events; `total` is the number of rows the list has. */
  more(scroller: HTMLElement, total: number): void {
    if (this.count >= total) return;
    if (scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < DRAWN_BEYOND_VIEW_PX) this.count += this.#step;
  }
}
