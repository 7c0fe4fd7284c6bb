// React hooks over the bridge and the cache: subscriptions owned by a component, the root's cache
// events, and the actions bound to the page's cache.
import { useQueryClient } from '@tanstack/react-query'
import { useEffect, useMemo, useRef, useState } from 'react'
import { events, ownSubscription, type UnlistenFn } from './bridge'
import { failureText } from './failure'
import { actions, type Actions } from './actions'
import { reactions } from './reactions'

// Subscribes while the component is shown and unsubscribes when it goes away (also when the unsubscribe
// function arrives after that). The handler may change between renders without a new subscription.
//
//   useSubscription(events.jobUpdated, (job) => ...)
export function useSubscription<H extends (...args: never[]) => void>(
  subscribe: (handler: H) => Promise<UnlistenFn>,
  handler: H,
): void {
  const latest = useLatest(handler)
  useEffect(() => {
    const forward = ((...args: Parameters<H>) => latest.current(...args)) as H
    return ownSubscription(subscribe(forward))
  }, [subscribe, latest])
}

// The value of the latest render, for an effect or a callback that must not start again when it changes.
//
//   const latestReveal = useLatest(reveal)  // then latestReveal.current(index) inside an effect
export function useLatest<T>(value: T): { readonly current: T } {
  const latest = useRef(value)
  useEffect(() => {
    latest.current = value
  })
  return latest
}

// The root component's cache events: `job:updated` patches the cached queue, `transcript:partial` the
// cached text of a running recognition, `queue:changed`, `runtime:changed` and `settings:changed` refresh
// their keys. Kept until the page closes.
export function useCacheEvents(): void {
  const client = useQueryClient()
  useSubscription(events.jobUpdated, (job) => reactions.jobUpdated(client, job))
  useSubscription(events.transcriptPartial, (p) => reactions.transcriptPartial(client, p))
  useSubscription(events.queueChanged, () => reactions.queueChanged(client))
  useSubscription(events.runtimeChanged, () => reactions.runtimeChanged(client))
  useSubscription(events.settingsChanged, () => reactions.settingsChanged(client))
}

// The actions of `actions.ts`, bound to the page's cache.
export function useActions(): Actions {
  const client = useQueryClient()
  return useMemo(() => actions(client), [client])
}

// The current time, ticking once a second while `ticking` (the remaining-time estimates).
export function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now())
  useEffect(() => {
    if (!ticking) return
    setNow(Date.now())
    const timer = setInterval(() => setNow(Date.now()), 1000)
    return () => clearInterval(timer)
  }, [ticking])
  return now
}

// Runs a call and keeps its rejection text for the control beside it (see failure.ts); cleared by the
// next success. The call's own answer, or undefined after a failure.
export function useCommandError(): [string | null, <T>(run: () => Promise<T>) => Promise<T | undefined>] {
  const [error, setError] = useState<string | null>(null)
  const attempt = async <T,>(run: () => Promise<T>): Promise<T | undefined> => {
    try {
      const value = await run()
      setError(null)
      return value
    } catch (e) {
      setError(failureText(e))
      return undefined
    }
  }
  return [error, attempt]
}
