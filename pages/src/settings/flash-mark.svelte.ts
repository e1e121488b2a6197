// A mark that a click sets on one item and that ends by itself after a while, unless another
// click has moved it meanwhile (the "Added!" of a template, the "Copied!" of an entry).

export class FlashMark<T> {
  current: T | null = $state(null);
  #timer: ReturnType<typeof setTimeout> | undefined;
  #disposed = false;

  constructor(private readonly ms = 1500) {}

  // A click answered after the tab has gone (a clipboard write) starts no timer.
  set(item: T): void {
    if (this.#disposed) return;
    this.current = item;
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      if (this.current === item) this.current = null;
    }, this.ms);
  }

  // The mark ends with the tab that shows it.
  dispose(): void {
    this.#disposed = true;
    clearTimeout(this.#timer);
  }
}
