// The frame's screen switch: which screen the window shows and the operations the frame hands to the
// screens. The frame owns the state; screens reach the operations through `useFrame()`.
import { createContext, useContext } from 'react'

export type ScreenName = 'queue' | 'detail' | 'settings' | 'help' | 'faq'

// The settings screen's tabs and the focus values with which it opens at a section.
export type SettingsTab = 'folders' | 'processing' | 'search' | 'output' | 'app' | 'advanced'
export type SettingsFocus = 'language' | 'model' | 'speakers' | 'parallel' | 'summary' | 'performance' | 'storage'

export interface ScreenState {
  screen: ScreenName
  settingsTab: SettingsTab
  settingsFocus: SettingsFocus | null
  // Counts the openings of the settings screen: each opening builds the screen anew.
  settingsVisit: number
  // Counts the openings of help and FAQ: help chosen again while it is shown opens it anew, with the focus.
  readingVisit: number
  // The job of the detail screen and where its player starts (ms), when a search hit opened it.
  detailJobId: string | null
  detailStartMs: number | null
}

export const START_SCREEN: ScreenState = {
  screen: 'queue',
  settingsTab: 'processing',
  settingsFocus: null,
  settingsVisit: 0,
  readingVisit: 0,
  detailJobId: null,
  detailStartMs: null,
}

export type ScreenAction =
  | { type: 'settings'; tab: SettingsTab; focus: SettingsFocus | null }
  | { type: 'job'; id: string; startMs: number | null }
  | { type: 'help' }
  | { type: 'faq' }
  | { type: 'back' }

export function screenReducer(state: ScreenState, action: ScreenAction): ScreenState {
  switch (action.type) {
    case 'settings':
      return {
        ...state,
        screen: 'settings',
        settingsTab: action.tab,
        settingsFocus: action.focus,
        settingsVisit: state.settingsVisit + 1,
      }
    case 'job':
      return { ...state, screen: 'detail', detailJobId: action.id, detailStartMs: action.startMs }
    case 'help':
    case 'faq':
      return { ...state, screen: action.type, readingVisit: state.readingVisit + 1 }
    case 'back':
      // Every back action returns to the queue; leaving the settings clears their focus.
      return { ...state, screen: 'queue', settingsFocus: null, detailJobId: null, detailStartMs: null }
  }
}

export interface Frame {
  screen: ScreenName
  // The hidden advanced mode (ten clicks on the logo; memory only).
  advanced: boolean
  openSettings: (tab?: SettingsTab, focus?: SettingsFocus | null) => void
  // The detail screen for a job, from its start.
  openJob: (id: string) => void
  // The detail screen for a job with the player starting at a search hit.
  openHit: (id: string, startMs: number) => void
  back: () => void
  showHelp: () => void
  showFaq: () => void
  openAbout: () => void
}

export const FrameContext = createContext<Frame | null>(null)

export function useFrame(): Frame {
  const frame = useContext(FrameContext)
  if (!frame) throw new Error('the window frame is missing')
  return frame
}
