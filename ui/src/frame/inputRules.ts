// Input rules of the whole page, installed before anything is drawn: no context menu, no browser
// shortcuts (reload, print, view source, save, open, find, zoom, developer tools, history), no zooming
// with Ctrl and the wheel. Only the default action is prevented: every other listener still receives the
// key press (the detail screen's Ctrl+F, say).

export interface KeyPress {
  key: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  altKey: boolean
}

const FUNCTION_KEYS = new Set(['F5', 'F7', 'F12'])
const WITH_CTRL = new Set(['r', 'p', 'u', 's', 'o', 'f', '+', '-', '=', '0'])
const WITH_CTRL_SHIFT = new Set(['i', 'j', 'c'])

// Whether the browser's own action of this key press is blocked.
export function isBlockedKey(e: KeyPress): boolean {
  const key = e.key.toLowerCase()
  if (FUNCTION_KEYS.has(e.key)) return true
  if ((e.ctrlKey || e.metaKey) && WITH_CTRL.has(key)) return true
  if (e.ctrlKey && e.shiftKey && WITH_CTRL_SHIFT.has(key)) return true
  return e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight')
}

export function installInputRules(doc: Document): void {
  doc.addEventListener('contextmenu', (e) => e.preventDefault())
  doc.addEventListener('keydown', (e) => {
    if (isBlockedKey(e)) e.preventDefault()
  })
  doc.addEventListener(
    'wheel',
    (e) => {
      if (e.ctrlKey) e.preventDefault()
    },
    { passive: false },
  )
}
