// The settings screen's controls: switches, checkboxes, radio buttons, selectors, hints, collapsible
// sections and the error line beside a control. Every control works with Tab, Space and Enter.
import { ChevronDown } from 'lucide-react'
import { useEffect, useId, useRef, useState, type KeyboardEvent, type ReactNode } from 'react'
import { cn } from '../../lib/cn'
import { FIELD_RING } from '../../lib/rings'

// Enter does what Space does (native checkboxes and radio buttons answer only to Space).
function enterClicks(e: KeyboardEvent<HTMLInputElement>) {
  if (e.key === 'Enter') {
    e.preventDefault()
    e.currentTarget.click()
  }
}

export function Hint({ children, className }: { children: ReactNode; className?: string }) {
  return <p className={cn('text-xs leading-relaxed text-muted-foreground', className)}>{children}</p>
}

// A rejected command's text, shown as text beside the control that sent it.
export function ErrorText({ id, text }: { id?: string; text: string | null }) {
  if (!text) return null
  return (
    <p id={id} role="alert" className="text-xs text-red-600 select-text">
      {text}
    </p>
  )
}

export interface SwitchProps {
  id: string
  label: string
  hint?: ReactNode
  checked: boolean
  // A locked switch shows its state and does nothing.
  locked?: boolean
  onChange: (checked: boolean) => void
}

// A button with the switch role that shows its state and sends the opposite state when pressed.
export function Switch({ id, label, hint, checked, locked = false, onChange }: SwitchProps) {
  const labelId = `${id}-label`
  return (
    <div className={cn('flex items-start gap-3', locked && 'opacity-60')}>
      <button
        id={id}
        type="button"
        role="switch"
        aria-checked={checked}
        aria-labelledby={labelId}
        disabled={locked}
        onClick={() => onChange(!checked)}
        className={cn(
          'relative mt-0.5 inline-flex h-5 w-9 shrink-0 items-center rounded-full transition-colors outline-none',
          'focus-visible:ring-[3px] focus-visible:ring-ring disabled:cursor-not-allowed',
          checked ? 'bg-primary' : 'bg-input',
        )}
      >
        <span
          aria-hidden
          className={cn(
            'inline-block size-4 rounded-full bg-background shadow transition-transform',
            checked ? 'translate-x-4.5' : 'translate-x-0.5',
          )}
        />
      </button>
      <div className="min-w-0 space-y-0.5">
        <label id={labelId} htmlFor={id} className="block text-sm font-medium">
          {label}
        </label>
        {hint}
      </div>
    </div>
  )
}

export interface CheckboxProps {
  id?: string
  label: ReactNode
  checked: boolean
  locked?: boolean
  onChange: (checked: boolean) => void
}

export function Checkbox({ id, label, checked, locked = false, onChange }: CheckboxProps) {
  const own = useId()
  const inputId = id ?? own
  return (
    <label htmlFor={inputId} className={cn('inline-flex items-center gap-2 text-sm', locked && 'opacity-50')}>
      <input
        id={inputId}
        type="checkbox"
        className="size-4 accent-primary"
        checked={checked}
        disabled={locked}
        onChange={(e) => onChange(e.target.checked)}
        onKeyDown={enterClicks}
      />
      {label}
    </label>
  )
}

export interface RadioProps {
  id?: string
  name: string
  label: string
  checked: boolean
  locked?: boolean
  onChoose: () => void
}

export function Radio({ id, name, label, checked, locked = false, onChoose }: RadioProps) {
  return (
    <input
      id={id}
      type="radio"
      name={name}
      aria-label={label}
      className="size-4 shrink-0 accent-primary"
      checked={checked}
      disabled={locked}
      onChange={(e) => {
        if (e.target.checked) onChoose()
      }}
      onKeyDown={enterClicks}
    />
  )
}

export interface SelectProps<T extends string | number | null> {
  id: string
  label: string
  value: T
  options: { value: T; label: string }[]
  locked?: boolean
  onChange: (value: T) => void
}

// A native selector; its options are told apart by their place in the list.
export function Select<T extends string | number | null>({
  id,
  label,
  value,
  options,
  locked = false,
  onChange,
}: SelectProps<T>) {
  const index = options.findIndex((o) => o.value === value)
  return (
    <div className={cn('space-y-1', locked && 'opacity-50')}>
      <label htmlFor={id} className="block text-sm font-medium">
        {label}
      </label>
      <select
        id={id}
        value={String(index)}
        disabled={locked}
        onChange={(e) => onChange(options[Number(e.target.value)].value)}
        className={cn('h-8 rounded-md border border-border bg-background px-2 text-sm', FIELD_RING)}
      >
        {options.map((o, i) => (
          <option key={i} value={String(i)}>
            {o.label}
          </option>
        ))}
      </select>
    </div>
  )
}

export interface SectionProps {
  id: string
  title: string
  open: boolean
  onToggle: () => void
  children: ReactNode
}

// A collapsible section: a header button with its title and a chevron pointing up while open. Opening
// it scrolls the nearest scrolling area, two frames later, just far enough (plus 12 px) to show its
// bottom.
export function Section({ id, title, open, onToggle, children }: SectionProps) {
  const box = useRef<HTMLElement>(null)
  const [opened, setOpened] = useState(0)
  useEffect(() => {
    if (opened === 0) return
    let second = 0
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => revealBottom(box.current))
    })
    return () => {
      cancelAnimationFrame(first)
      cancelAnimationFrame(second)
    }
  }, [opened])
  return (
    <section id={id} ref={box} className="rounded-lg border border-border">
      <button
        type="button"
        id={`${id}-toggle`}
        aria-expanded={open}
        aria-controls={`${id}-body`}
        onClick={() => {
          if (!open) setOpened((n) => n + 1)
          onToggle()
        }}
        className="flex w-full items-center justify-between gap-2 rounded-lg px-4 py-3 text-left text-sm font-semibold outline-none hover:bg-muted focus-visible:ring-[3px] focus-visible:ring-ring"
      >
        {title}
        <ChevronDown aria-hidden className={cn('size-4 transition-transform', open && 'rotate-180')} />
      </button>
      {open && (
        <div id={`${id}-body`} className="space-y-4 px-4 pt-1 pb-4">
          {children}
        </div>
      )}
    </section>
  )
}

function scrollingParent(element: HTMLElement): HTMLElement | null {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY
    if (overflow === 'auto' || overflow === 'scroll') return e
  }
  return null
}

function revealBottom(element: HTMLElement | null) {
  if (!element) return
  const area = scrollingParent(element)
  if (!area) return
  const overflow = element.getBoundingClientRect().bottom - area.getBoundingClientRect().bottom
  if (overflow > 0) area.scrollBy({ top: overflow + 12, behavior: 'smooth' })
}

// A heading inside a tab or a section.
export function Heading({ children }: { children: ReactNode }) {
  return <h3 className="text-sm font-semibold">{children}</h3>
}
