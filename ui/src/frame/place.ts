// Where the user is in the window, kept in the page's session storage, so that a page loaded again after
// its web process ended (the shell loads it again) comes back to the screen that was open, its settings
// tab, the element that held the keyboard focus, and on a job's detail screen the transcript's place and
// the player's time. Session storage lives as long as the window's view: a new start of the program opens
// on the queue as ever.
import { reportFailure, reportFailureAs } from '../lib/failure'
import type { OpenerPlace } from '../lib/focus'
import { START_SCREEN, type ScreenName, type ScreenState, type SettingsTab } from './navigation'

export const PLACE_STORAGE_KEY = 'zaltrin.place'

// Where in a job's detail screen: the start of the paragraph at the top of the transcript's view (none
// while the view stands at its start) and the player's time, both in ms.
export interface DetailPlace {
  topMs: number | null
  playMs: number | null
}

// The element that held the keyboard focus on the screen kept, and whether it came there by the keys.
export interface FocusPlace extends OpenerPlace {
  byKeys: boolean
}

interface Place {
  screen: ScreenName
  settingsTab: SettingsTab
  jobId: string | null
  detail: DetailPlace
  focus: FocusPlace | null
}

const SCREENS: readonly ScreenName[] = ['queue', 'detail', 'settings', 'help', 'faq']
const TABS: readonly SettingsTab[] = ['folders', 'processing', 'search', 'output', 'app', 'advanced']
const NO_DETAIL_PLACE: DetailPlace = { topMs: null, playMs: null }

const msOrNull = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null)

function focusOrNull(value: unknown): FocusPlace | null {
  if (typeof value !== 'object' || value === null) return null
  const { container, index, byKeys } = value as Record<string, unknown>
  if (typeof container !== 'string' || !Number.isInteger(index) || (index as number) < 0) return null
  return { container, index: index as number, byKeys: byKeys === true }
}

// The stored place, read strictly: anything else in its stead is no place.
function readPlace(): Place | null {
  let text: string | null
  try {
    text = window.sessionStorage.getItem(PLACE_STORAGE_KEY)
  } catch (e) {
    return reportFailureAs('reading the place', null)(e)
  }
  if (text === null) return null
  try {
    const value: unknown = JSON.parse(text)
    if (typeof value !== 'object' || value === null) return null
    const { screen, settingsTab, jobId, detail, focus } = value as Record<string, unknown>
    if (!SCREENS.includes(screen as ScreenName) || !TABS.includes(settingsTab as SettingsTab)) return null
    if (screen === 'detail' && typeof jobId !== 'string') return null
    const inside = typeof detail === 'object' && detail !== null ? (detail as Record<string, unknown>) : {}
    return {
      screen: screen as ScreenName,
      settingsTab: settingsTab as SettingsTab,
      jobId: typeof jobId === 'string' ? jobId : null,
      detail: { topMs: msOrNull(inside.topMs), playMs: msOrNull(inside.playMs) },
      focus: focusOrNull(focus),
    }
  } catch {
    return null
  }
}

function writePlace(place: Place): void {
  try {
    window.sessionStorage.setItem(PLACE_STORAGE_KEY, JSON.stringify(place))
  } catch (e) {
    // The page goes on; only a page loaded again would not come back to its place.
    reportFailure('storing the place')(e)
  }
}

// The screen to start on: the stored one, else the queue.
export function restoredScreen(): ScreenState {
  const place = readPlace()
  if (!place) return START_SCREEN
  return { ...START_SCREEN, screen: place.screen, settingsTab: place.settingsTab, detailJobId: place.jobId }
}

// Keeps the screen shown; a job's detail place and the focus stay only while their screen does.
export function keepScreen(view: ScreenState): void {
  const place = readPlace()
  const jobId = view.screen === 'detail' ? view.detailJobId : null
  const same = place !== null && place.screen === view.screen && place.jobId === jobId
  writePlace({
    screen: view.screen,
    settingsTab: view.settingsTab,
    jobId,
    detail: same && jobId !== null ? place.detail : NO_DETAIL_PLACE,
    focus: same ? place.focus : null,
  })
}

// Keeps the settings tab chosen on the settings screen.
export function keepSettingsTab(tab: SettingsTab): void {
  const place = readPlace()
  if (place?.screen === 'settings') writePlace({ ...place, settingsTab: tab })
}

// Keeps where the keyboard focus is on the screen kept.
export function keepFocus(focus: FocusPlace | null): void {
  const place = readPlace()
  if (place) writePlace({ ...place, focus })
}

// Where the keyboard focus was when the page was loaded again.
export function restoredFocus(): FocusPlace | null {
  return readPlace()?.focus ?? null
}

// The place kept on the job's detail screen, when that screen is the one kept.
export function restoredDetailPlace(jobId: string): DetailPlace | null {
  const place = readPlace()
  if (!place || place.screen !== 'detail' || place.jobId !== jobId) return null
  return place.detail.topMs === null && place.detail.playMs === null ? null : place.detail
}

// Keeps where the user is on the job's detail screen, once the screen kept is that one.
export function keepDetailPlace(jobId: string, change: Partial<DetailPlace>): void {
  const place = readPlace()
  if (!place || place.screen !== 'detail' || place.jobId !== jobId) return
  writePlace({ ...place, detail: { ...place.detail, ...change } })
}
