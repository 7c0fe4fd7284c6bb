// The queue's place in the window header, shown while no copy into storage runs: the queue state
// indicator and the remaining-files counter. The queue screen fills it.
export function QueueHeaderState() {
  return null
}
