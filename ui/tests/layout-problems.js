// What a user would meet on the page as it is laid out now: a control that another element covers, that
// lies outside the window, that a box which does not scroll cuts, or whose text does not fit it (where no
// ellipsis says so); and a page wider than the window. A control scrolled out of view in a scrolling area
// is reached by scrolling and is not a problem. Answers a list of texts, empty when all is well.
//
// One function run in the page, by the screen tests (page.evaluate) and by the window tests (its source
// through WebDriver's execute): it must stay self-contained.
export function layoutProblems() {
  const CONTROLS =
    'button, input:not([type=hidden]), select, textarea, a[href], [role=tab], [role=button], [role=switch],' +
    ' [role=menuitem], [role=separator][tabindex], [tabindex]:not([tabindex="-1"])'
  const problems = []
  const width = window.innerWidth
  const height = window.innerHeight
  const name = (el) =>
    el.id
      ? `#${el.id}`
      : `${el.tagName.toLowerCase()} "${(el.getAttribute('aria-label') || el.textContent || el.value || '').trim().slice(0, 40)}"`
  const hidden = (el) => {
    for (let e = el; e; e = e.parentElement) {
      const style = getComputedStyle(e)
      if (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0) return true
      if (e.getAttribute('aria-hidden') === 'true' || e.hasAttribute('inert')) return true
    }
    return false
  }
  const ellipsis = (el) =>
    [el, ...el.querySelectorAll('*')].some((e) => getComputedStyle(e).textOverflow === 'ellipsis')

  // Over an open modal dialog only the dialog's own controls count: the page under it is out of reach.
  const modal = [...document.querySelectorAll('[aria-modal=true]')].pop() ?? document
  for (const el of modal.querySelectorAll(CONTROLS)) {
    const box = el.getBoundingClientRect()
    // Nothing to see (a screen reader's text, a control drawn by another element over it).
    if (box.width <= 1 || box.height <= 1 || hidden(el)) continue
    // The part of the control that can be seen: the window cut by every box around it that clips.
    let seen = { left: 0, top: 0, right: width, bottom: height }
    let reachedByScrolling = false
    for (let a = el.parentElement; a; a = a.parentElement) {
      const style = getComputedStyle(a)
      if (style.overflowX === 'visible' && style.overflowY === 'visible') continue
      const around = a.getBoundingClientRect()
      const scrolls = /auto|scroll/.test(style.overflowX + style.overflowY)
      const inside =
        box.left >= around.left - 1 && box.right <= around.right + 1 && box.top >= around.top - 1 && box.bottom <= around.bottom + 1
      if (scrolls && !inside) reachedByScrolling = true
      if (!scrolls && !inside) problems.push(`${name(el)} is cut by the box around it (${name(a)})`)
      seen = {
        left: Math.max(seen.left, around.left),
        top: Math.max(seen.top, around.top),
        right: Math.min(seen.right, around.right),
        bottom: Math.min(seen.bottom, around.bottom),
      }
    }
    if (box.left < -1 || box.right > width + 1 || box.top < -1 || box.bottom > height + 1) {
      if (!reachedByScrolling) problems.push(`${name(el)} lies outside the window`)
      continue
    }
    // Only the part in view is looked at; a sliver at the edge of a scrolling area is reached by scrolling.
    const left = Math.max(box.left, seen.left)
    const right = Math.min(box.right, seen.right)
    const top = Math.max(box.top, seen.top)
    const bottom = Math.min(box.bottom, seen.bottom)
    if (right - left < 6 || bottom - top < 6) continue
    const x = (left + right) / 2
    const y = (top + bottom) / 2
    // What a press there reaches: the control, or what stands around it (the hit test of WebKit passes
    // through a control that is off to the box that holds it); anything else lies over it.
    const hit = document.elementFromPoint(x, y)
    const label = el.closest('label')
    const over = hit && !el.contains(hit) && !hit.contains(el) && !(label && label.contains(hit))
    if (over) problems.push(`${name(el)} is covered by ${name(hit)}`)
    const field = el.matches('input, select, textarea')
    if (!field && el.scrollWidth > el.clientWidth + 1 && !ellipsis(el) && getComputedStyle(el).overflowX === 'visible')
      problems.push(`${name(el)}: its text does not fit`)
  }
  if (document.documentElement.scrollWidth > width + 1) problems.push('the page is wider than the window')
  return problems
}
