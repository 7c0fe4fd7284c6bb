// Places for the model blocks (the recognition engines and models, the summary-model list and the
// offline pack import). Empty until the model settings land; they replace this file and keep its names.
// The blocks save through `useSettingsEditor()` (editor.tsx).

export function RecognitionModels() {
  return <div id="settings-recognition-models" data-slot="recognition" />
}

export function SummaryModels() {
  return <div id="settings-summary-models" data-slot="summary-models" />
}

export function PackImport() {
  return <div id="settings-pack-import" data-slot="pack-import" />
}
