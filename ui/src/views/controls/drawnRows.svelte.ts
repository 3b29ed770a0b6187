// A long list drawn from its top a screenful at a time: the first frame gets
// the rows in view, the margin below follows it, and another screenful comes
// whenever the reader nears the last one drawn, so a list of thousands costs
// only what has been seen.
import { afterPaint } from '../../shell/afterPaint';
import { DRAWN_BEYOND_VIEW_PX, screenfulOfRows } from '../../shell/rowLayout';

export class DrawnRows {
  count = $state(0);
  readonly #step: number;
  #widening = false;

  /** `rowPx`: the shortest a row can be; `viewPx`: the height the list may fill. */
  constructor(rowPx: number, viewPx = window.innerHeight) {
    this.#step = screenfulOfRows(rowPx, viewPx);
    this.count = Math.max(1, Math.ceil(viewPx / rowPx));
  }

  /**
   * The rows of `all` to draw now. The first time there are more than the
   * view holds, the margin below is added once that frame is drawn.
   */
  of<T>(all: T[]): T[] {
    if (all.length > this.count && this.count < this.#step && !this.#widening) {
      this.#widening = true;
      afterPaint(() => (this.count = Math.max(this.count, this.#step)));
    }
    return all.slice(0, this.count);
  }

  /** For the scrolling element's scroll events; `total` is the number of rows the list has. */
  more(scroller: HTMLElement, total: number): void {
    if (this.count >= total) return;
    if (scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight < DRAWN_BEYOND_VIEW_PX) this.count += this.#step;
  }
}
