// How the cache is read again after an event or an action: keys marked stale, the queue's large answer
// read once more after a running read, and the keys that every change of the recognition models touches.
import type { QueryClient, QueryKey } from '@tanstack/react-query'
import { queryKeys } from './queries'

// Marks the keys stale; those a screen shows are fetched again at once.
export function refresh(client: QueryClient, ...keys: QueryKey[]): void {
  for (const queryKey of keys) void client.invalidateQueries({ queryKey })
}

// The queue's answer is large for a big archive. A refresh asked for while a fetch of it runs does not
// throw that fetch away (its answer would still cross the bridge and be parsed for nothing): the queue is
// read once more when it has answered, so a change made meanwhile is never missed.
const queueAgain = new WeakSet<QueryClient>()

export function refreshQueue(client: QueryClient): void {
  if (client.isFetching({ queryKey: queryKeys.queue, exact: true }) === 0) {
    refresh(client, queryKeys.queue)
    return
  }
  if (queueAgain.has(client)) return
  queueAgain.add(client)
  void client.invalidateQueries({ queryKey: queryKeys.queue }, { cancelRefetch: false }).finally(() => {
    queueAgain.delete(client)
    refresh(client, queryKeys.queue)
  })
}

// What the recognition models on disk decide besides their lists: the engine the back end applies while
// the settings store none (so the settings' `engine`), and whether it is ready (`runtime`). Every change
// of those models reads both again, so that the engine section and the no-model notices agree.
export const ENGINE_KEYS = [queryKeys.settings, queryKeys.runtime]
