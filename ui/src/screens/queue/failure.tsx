// The queue screen's one way to report a command that failed: the user's input stays where it was, and
// the failure shows as the text of its error code when the code has one, otherwise as the back end's text
// (always rendered as text).
import { useCallback, useState } from 'react'
import { useI18n } from '../../i18n/provider'
import { failureText } from '../../lib/failure'
import { errorKey } from '../../lib/format'

type Translate = ReturnType<typeof useI18n>['t']

function shownText(t: Translate, reason: unknown): string {
  const text = failureText(reason)
  const key = errorKey(text)
  return key !== 'error.internal' || text === 'internal' ? t(key) : text
}

// A start refused for a missing model shows no text: the refreshed runtime answer brings up the no-model
// notice instead.
export function isModelMissing(reason: unknown): boolean {
  return reason === 'model_missing'
}

export interface Failure {
  // The text to show, or null.
  text: string | null
  report: (reason: unknown) => void
  clear: () => void
}

// The last failure of one place on the screen (a row, a bar); the next attempt clears it.
export function useFailure(): Failure {
  const { t } = useI18n()
  const [reason, setReason] = useState<unknown>(null)
  const report = useCallback((r: unknown) => setReason(r ?? 'internal'), [])
  const clear = useCallback(() => setReason(null), [])
  return { text: reason === null ? null : shownText(t, reason), report, clear }
}

export function FailureLine({ id, text, className }: { id?: string; text: string | null; className?: string }) {
  if (text === null) return null
  return (
    <p id={id} role="alert" data-failure className={`text-xs break-words text-destructive select-text ${className ?? ''}`}>
      {text}
    </p>
  )
}
