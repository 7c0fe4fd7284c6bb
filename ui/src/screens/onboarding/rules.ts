// The onboarding screen's rule for Continue.
import type { RuntimeInfo, Settings } from '../../lib/bridge'

// A recognition model is chosen and ready. The engine section warns while the settings name no engine,
// and the runtime answer says whether the engine is ready; the two are read at different times (the
// runtime every 4 s while none is ready), so Continue asks both and never opens beside that warning.
export function modelChosenAndReady(
  settings: Pick<Settings, 'engine'> | undefined,
  runtime: Pick<RuntimeInfo, 'modelReady'> | undefined,
): boolean {
  return settings !== undefined && settings.engine !== '' && runtime?.modelReady === true
}
