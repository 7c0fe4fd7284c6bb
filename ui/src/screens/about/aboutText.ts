// Texts the About and support dialogs build from the brand record and the cached answers.
import type { LlmInfo } from '../../lib/bridge'

export const PRODUCT_NAME = 'Zaltrin'

// The developer site as its link reads: without the leading http(s) scheme and one trailing slash.
export function developerSiteText(url: string): string {
  return url.replace(/^https?:\/\//i, '').replace(/\/$/, '')
}

// The address that opens the support address in the mail program.
export function supportMailUrl(address: string): string {
  return `mailto:${address}`
}

// The address that opens a ready letter: subject and body percent-encoded as URI components.
export function letterMailUrl(address: string, subject: string, body: string): string {
  return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`
}

export interface SummaryModelLine {
  name: string
  installed: boolean
  gpu: boolean
}

// The selected summary model of `llm_info`, or null when there is no such model.
export function summaryModel(llm: LlmInfo | undefined): SummaryModelLine | null {
  const model = llm?.models.find((m) => m.id === llm.selected)
  return model ? { name: model.name, installed: model.installed, gpu: llm!.gpu } : null
}

export interface DetailsRow {
  label: string
  value: string | null
}

// The lines that "copy details" puts on the clipboard: the product and its version, then one line per
// detail ("—" for what is missing).
export function detailsLines(version: string | null, rows: DetailsRow[]): string {
  const lines = [`${PRODUCT_NAME} ${version || '—'}`]
  for (const row of rows) lines.push(`${row.label}: ${row.value || '—'}`)
  return lines.join('\n')
}
