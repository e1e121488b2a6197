// The stand-in for the shell's page interface, put into the page before any of its scripts
// run. Every command is recorded as "name {json}" and answered from the test's canned
// replies; the test emits events to the handlers the page subscribed.

export type Reply = { value: unknown } | { error: string };

export interface BridgeSetup {
  label: string;
  // Per command: one reply for every call, or a list used up call by call (its last reply
  // then stands). A command without one answers null.
  replies: Record<string, Reply | Reply[]>;
}

export interface BridgeState {
  sent: string[];
  listens: string[];
  violations: string[];
  replies: Record<string, Reply | Reply[]>;
  emit(event: string, payload: unknown): number;
}

declare global {
  interface Window {
    __bridge: BridgeState;
  }
}

// Runs inside the page before its scripts, on every load: it may use nothing from this
// module's scope. The test's setup comes in the address's fragment, which it then removes so
// that the page sees its own address.
export function installBridge(): void {
  if (!location.hash.startsWith('#bridge=')) return;
  const setup = JSON.parse(decodeURIComponent(location.hash.slice(8))) as BridgeSetup;
  history.replaceState(null, '', location.pathname);
  const handlers = new Map<string, Array<(e: { event: string; payload: unknown }) => void>>();
  const state: BridgeState = {
    sent: [],
    listens: [],
    violations: [],
    replies: setup.replies,
    emit(event, payload) {
      const list = handlers.get(event) ?? [];
      for (const handler of list) handler({ event, payload: structuredClone(payload) });
      return list.length;
    },
  };
  const next = (command: string): Reply => {
    const canned = state.replies[command];
    if (!Array.isArray(canned)) return canned ?? { value: null };
    return (canned.length > 1 ? canned.shift() : canned[0]) ?? { value: null };
  };
  Object.defineProperty(window, '__bridge', { value: state });
  Object.defineProperty(window, '__TARNIX__', {
    value: Object.freeze({
      label: setup.label,
      invoke(command: string, args: Record<string, unknown>) {
        state.sent.push(`${command} ${JSON.stringify(args)}`);
        const reply = next(command);
        return 'error' in reply
          ? Promise.reject(reply.error)
          : Promise.resolve(structuredClone(reply.value));
      },
      listen(event: string, handler: (e: { event: string; payload: unknown }) => void, scope: string) {
        state.listens.push(`${event} ${scope}`);
        handlers.set(event, [...(handlers.get(event) ?? []), handler]);
        return Promise.resolve(async () => {
          handlers.set(event, (handlers.get(event) ?? []).filter((h) => h !== handler));
        });
      },
    }),
  });
  document.addEventListener('securitypolicyviolation', (e) => {
    const where = `${e.sourceFile}:${e.lineNumber}`;
    state.violations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'} at ${where}`);
  });
}
