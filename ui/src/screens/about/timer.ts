import { useEffect, useRef } from 'react'

// How long a "Copied" feedback stays.
export const COPIED_MS = 1500

// One timer per caller: starting it again replaces the pending one; it is cleared on unmount.
export function useTimer(): (fn: () => void, ms: number) => void {
  const handle = useRef<ReturnType<typeof setTimeout> | null>(null)
  useEffect(
    () => () => {
      if (handle.current) clearTimeout(handle.current)
    },
    [],
  )
  return (fn, ms) => {
    if (handle.current) clearTimeout(handle.current)
    handle.current = setTimeout(fn, ms)
  }
}
