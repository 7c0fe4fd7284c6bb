// The shape of the help and FAQ texts. They live in the bundle as data, one record per language
// (content.ru.ts, content.en.ts), apart from the text table; their inline markup is read by markup.ts.

// The pictures of the help sections.
export type SectionPicture =
  | 'laptop'
  | 'download'
  | 'rocket'
  | 'file-audio'
  | 'list-ordered'
  | 'headphones'
  | 'calendar'
  | 'search'
  | 'file-text'
  | 'folder-open'
  | 'moon'
  | 'sliders'
  | 'package-open'
  | 'database'
  | 'warning'

export type HelpBlock =
  | { kind: 'h3'; text: string }
  | { kind: 'p'; text: string }
  | { kind: 'note'; text: string }
  | { kind: 'info'; text: string }
  | { kind: 'list'; items: string[]; ordered?: boolean }
  // A button that opens the full list of licences.
  | { kind: 'notices'; label: string }

export interface HelpSection {
  title: string
  icon: SectionPicture
  blocks: HelpBlock[]
  // false for a section that starts closed.
  defaultOpen?: boolean
}

export interface HelpContent {
  // The title of the contents box and of the introduction's entry in it.
  contents: string
  introTitle: string
  lead: string
  note: string
  sections: HelpSection[]
}

export interface FaqEntry {
  question: string
  // May hold line breaks and _italics_.
  answer: string
}
