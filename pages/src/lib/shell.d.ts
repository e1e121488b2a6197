// The page interface the shell injects into every page of ours before it loads.

export type Scope = 'any' | 'window';

export interface ShellEvent<T> {
  event: string;
  payload: T;
}

export interface ShellPage {
  readonly label: string;
  invoke<T>(command: string, args: Record<string, unknown>): Promise<T>;
  listen<T>(
    event: string,
    handler: (event: ShellEvent<T>) => void,
    scope: Scope,
  ): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    readonly __TARNIX__: ShellPage;
  }
}
