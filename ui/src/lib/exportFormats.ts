// The export formats as the detail screen's export menu and the settings' auto-save list show them, in
// this order: the four document formats by their name in capitals, then the two subtitle formats by a
// text of the table.
import type { TextKey } from '../i18n/texts'
import type { ExportFormat } from './bridge'

export const EXPORT_FORMATS: readonly ExportFormat[] = ['md', 'txt', 'json', 'docx', 'srt', 'vtt']

const SUBTITLE_LABELS: Partial<Record<ExportFormat, TextKey>> = { srt: 'export.srt', vtt: 'export.vtt' }

export function exportFormatLabel(format: ExportFormat, t: (key: TextKey) => string): string {
  const key = SUBTITLE_LABELS[format]
  return key ? t(key) : format.toUpperCase()
}
