// The page of help and FAQ: a scrolling column under the back button and the title. The column is a Tab
// stop of its own (a named region with a ring) and takes the focus when the screen opens, so that
// PageDown, the arrows and Space scroll it at once. Back gives the focus to the control that opened the
// screen (the help button).
import { useEffect, useRef, type ReactNode } from 'react'
import { BackHeader } from '../../components/BackHeader'
import { cn } from '../../lib/cn'
import { useFocusReturn } from '../../lib/focus'
import { REGION_RING } from '../../lib/rings'

export function ReadingPage({ id, title, onBack, children }: { id: string; title: string; onBack: () => void; children: ReactNode }) {
  const region = useRef<HTMLDivElement>(null)
  useFocusReturn()
  useEffect(() => region.current?.focus({ preventScroll: true }), [])
  return (
    <div
      ref={region}
      id={id}
      role="region"
      aria-label={title}
      tabIndex={0}
      className={cn('min-h-0 flex-1 overflow-y-auto', REGION_RING)}
    >
      <div className="mx-auto flex max-w-3xl flex-col pb-10">
        <BackHeader onBack={onBack} title={title} />
        {children}
      </div>
    </div>
  )
}
