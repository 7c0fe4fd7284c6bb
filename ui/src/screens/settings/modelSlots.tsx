// The model blocks as the settings screen places them: the engine section in the Recognition section,
// the summary-model list in the Summary section and the offline pack import in the app tab. They save
// through the screen's one saving routine (editor.tsx).
import { useI18n } from '../../i18n/provider'
import { EngineSection } from '../models/EngineSection'
import { PackImportBlock } from '../models/PackImportBlock'
import { SummaryModelList } from '../models/SummaryModelList'

export function RecognitionModels() {
  const { t } = useI18n()
  return (
    <div id="settings-recognition-models">
      <EngineSection hint={t('settings.languageHint')} />
    </div>
  )
}

export function SummaryModels() {
  return (
    <div id="settings-summary-models">
      <SummaryModelList />
    </div>
  )
}

export function PackImport() {
  return (
    <div id="settings-pack-import">
      <PackImportBlock />
    </div>
  )
}
