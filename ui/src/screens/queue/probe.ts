// A render counter for the screen tests: while a test has set `window.__zaltrinRenders` to an object, each
// probed component adds one under "<kind>:<id>" whenever it renders. Without it nothing happens.
declare global {
  interface Window {
    __zaltrinRenders?: Record<string, number>
  }
}

export function probeRender(kind: string, id: string): void {
  const counts = window.__zaltrinRenders
  if (counts) counts[`${kind}:${id}`] = (counts[`${kind}:${id}`] ?? 0) + 1
}
