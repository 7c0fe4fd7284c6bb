import { QueryClient } from '@tanstack/react-query'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Settings } from './bridge'
import { actions } from './actions'
import { seed, shell, stale } from './cacheFixtures'
import { createQueryClient, queryKeys } from './queries'

let client: QueryClient
beforeEach(() => {
  client = createQueryClient()
})
afterEach(() => {
  client.clear()
  delete window.__zaltrin
  vi.useRealTimers()
})

describe('refreshes after actions', () => {
  const CASES: [string, (a: ReturnType<typeof actions>) => Promise<unknown>, string[]][] = [
    ['add_paths', (a) => a.addPaths(['/x.wav']), ['queue']],
    ['start_queue', (a) => a.startQueue(), ['queue']],
    ['start_job', (a) => a.startJob('a'), ['queue']],
    ['start_jobs', (a) => a.startJobs(['a']), ['queue']],
    ['stop_queue', (a) => a.stopQueue(), ['queue', 'runtime']],
    ['stop_current', (a) => a.stopCurrent(), ['runtime']],
    ['remove_job', (a) => a.removeJob('a', true), ['queue']],
    ['remove_job for a selection', (a) => a.removeJobs(['a', 'b']), ['queue']],
    ['set_job_preset', (a) => a.setJobPreset('a', null), ['queue']],
    ['set_job_speaker_count', (a) => a.setJobSpeakerCount('a', 2), ['queue']],
    ['set_job_note', (a) => a.setJobNote('a', 'n', 'sky'), ['queue']],
    ['update_settings', (a) => a.updateSettings({} as Settings), ['runtime', 'settings', 'storageState']],
    ['summarize_job', (a) => a.summarizeJob('a', ''), ['queue', 'job:a', 'summary:a']],
    // A change to the transcript reads again what shows it: the job, its finds, the archive searches and
    // the queue.
    ['rename_speaker', (a) => a.renameSpeaker('a', 'x', 'y'), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['merge_speakers', (a) => a.mergeSpeakers('a', 'x', 'y'), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['assign_speaker', (a) => a.assignSpeaker('a', 0, 1, null), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['edit_segments', (a) => a.editSegments('a', [{ index: 0, from: 'x', to: 'y' }]), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['replace_in_transcript', (a) => a.replaceInTranscript('a', 'x', 'y', { matchCase: false, wholeWords: true }), ['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a']],
    ['undo_speaker_change (nothing undone)', (a) => a.undoSpeakerChange('a'), []],
    ['export_job', (a) => a.exportJob('a', 'md', 'en', false), []],
    ['create_preset', (a) => a.createPreset('n', 'i'), ['presets']],
    ['delete_preset', (a) => a.deletePreset('p'), ['presets']],
    ['set_default_preset', (a) => a.setDefaultPreset('p'), ['presets']],
    ['restore_default_presets', (a) => a.restoreDefaultPresets(), ['presets']],
    ['select_model', (a) => a.selectModel('turbo'), ['runtime', 'selectedModel']],
    [
      'import_model_pack',
      (a) => a.importModelPack('/p.zip'),
      ['runtime', 'settings', 'firstRun', 'llm', 'models', 'gigaam', 'transcribe', 'embeddings'],
    ],
    ['download_embeddings', (a) => a.downloadEmbeddings('e5-small'), ['embeddings']],
    ['cancel_embeddings_download', (a) => a.cancelEmbeddingsDownload('e5-small'), ['embeddings']],
    ['delete_embeddings', (a) => a.deleteEmbeddings('e5-small'), ['embeddings', 'embeddingModels']],
    ['reindex_embeddings', (a) => a.reindexEmbeddings(), ['embeddings']],
    ['complete_onboarding', (a) => a.completeOnboarding(), ['settings']],
    ['cancel_pending_summary', (a) => a.cancelPendingSummary('a'), []],
    ['open_file', (a) => a.openFile('/out/a.md'), []],
    ['open_output_dir', (a) => a.openOutputDir(), []],
    ['download_model', (a) => a.downloadModel('turbo'), []],
    ['cancel_llm_download', (a) => a.cancelLlmDownload('qwen'), []],
    ['delete_model', (a) => a.deleteModel('turbo'), ['runtime', 'settings', 'firstRun', 'models']],
    ['delete_transcribe_model', (a) => a.deleteTranscribeModel('gigaam-ctc'), ['runtime', 'settings', 'gigaam', 'transcribe']],
    ['delete_gigaam', (a) => a.deleteGigaam(), ['runtime', 'settings', 'gigaam', 'transcribe']],
    ['delete_llm', (a) => a.deleteLlm('qwen'), ['llm']],
  ]
  it.each(CASES)('%s', async (_name, run, expected) => {
    shell({ undo_speaker_change: false })
    const keys = seed(client)
    await run(actions(client))
    expect(stale(client, keys)).toEqual(expected)
  })

  it('a rejected start refreshes the runtime instead and hands the text on', async () => {
    const calls = shell({ start_queue: new Error('model_missing'), start_jobs: new Error('model_missing') })
    const keys = seed(client)
    await expect(actions(client).startQueue()).rejects.toBe('model_missing')
    await expect(actions(client).startJobs(['a'])).rejects.toBe('model_missing')
    expect(stale(client, keys)).toEqual(['runtime'])
    expect(calls.map(([c]) => c)).toEqual(['start_queue', 'start_jobs'])
  })

  it('a bulk removal goes one by one, stops at the first refusal and reads the queue once in both cases', async () => {
    const calls = shell({ remove_job: new Error('busy') })
    const keys = seed(client)
    await expect(actions(client).removeJobs(['a', 'b'], true)).rejects.toBe('busy')
    expect(calls).toEqual([['remove_job', { id: 'a', deleteFile: true }]])
    expect(stale(client, keys)).toEqual(['queue'])
  })

  it('a failed summary still refreshes the queue; an undone change reloads the transcript', async () => {
    shell({ summarize_job: new Error('canceled'), undo_speaker_change: true })
    const keys = seed(client)
    await expect(actions(client).summarizeJob('a', 'x')).rejects.toBe('canceled')
    expect(stale(client, keys)).toEqual(['queue'])
    await expect(actions(client).undoSpeakerChange('a')).resolves.toBe(true)
    expect(stale(client, keys)).toEqual(['queue', 'job:a', 'search:words', 'search:sense', 'find:a', 'findSense:a'])
  })

  it('a refused transcript change or export reads the job again and hands the text on', async () => {
    const refusal = new Error('job not found')
    shell({
      rename_speaker: refusal,
      merge_speakers: refusal,
      assign_speaker: refusal,
      edit_segments: refusal,
      replace_in_transcript: refusal,
      undo_speaker_change: refusal,
      export_job: refusal,
    })
    const a = actions(client)
    const refused: [string, () => Promise<unknown>][] = [
      ['rename_speaker', () => a.renameSpeaker('a', 'x', 'y')],
      ['edit_segments', () => a.editSegments('a', [])],
      ['replace_in_transcript', () => a.replaceInTranscript('a', 'x', 'y', { matchCase: true, wholeWords: false })],
      ['merge_speakers', () => a.mergeSpeakers('a', 'x', 'y')],
      ['assign_speaker', () => a.assignSpeaker('a', 0, 1, 'x')],
      ['undo_speaker_change', () => a.undoSpeakerChange('a')],
      ['export_job', () => a.exportJob('a', 'docx', 'ru', true)],
    ]
    for (const [name, run] of refused) {
      const keys = seed(client)
      await expect(run(), name).rejects.toBe('job not found')
      expect(stale(client, keys), name).toEqual(['job:a'])
    }
  })

  it('a refused deletion still reads its lists again and hands the text on', async () => {
    const refusal = new Error('model in use')
    shell({ delete_model: refusal, delete_transcribe_model: refusal, delete_gigaam: refusal, delete_llm: refusal })
    const a = actions(client)
    const refused: [string, () => Promise<unknown>, string[]][] = [
      ['delete_model', () => a.deleteModel('turbo'), ['runtime', 'settings', 'firstRun', 'models']],
      ['delete_transcribe_model', () => a.deleteTranscribeModel('x'), ['runtime', 'settings', 'gigaam', 'transcribe']],
      ['delete_gigaam', () => a.deleteGigaam(), ['runtime', 'settings', 'gigaam', 'transcribe']],
      ['delete_llm', () => a.deleteLlm('qwen'), ['llm']],
    ]
    for (const [name, run, expected] of refused) {
      const keys = seed(client)
      await expect(run(), name).rejects.toBe('model in use')
      expect(stale(client, keys), name).toEqual(expected)
    }
  })

  it('a refused embedding model download or cancel still reads the status again', async () => {
    shell({ download_embeddings: new Error('unknown model'), cancel_embeddings_download: new Error('busy') })
    const keys = seed(client)
    await expect(actions(client).downloadEmbeddings('x')).rejects.toBe('unknown model')
    expect(stale(client, keys)).toEqual(['embeddings'])
    await expect(actions(client).cancelEmbeddingsDownload('x')).rejects.toBe('busy')
  })

  it('a refused settings record, embedding delete or index request still reads the lists again', async () => {
    shell({
      update_settings: new Error('bad folder'),
      delete_embeddings: new Error('in use'),
      reindex_embeddings: new Error('no model'),
    })
    const keys = seed(client)
    await expect(actions(client).updateSettings({} as Settings)).rejects.toBe('bad folder')
    expect(stale(client, keys)).toEqual(['runtime', 'settings', 'storageState'])
    await expect(actions(client).deleteEmbeddings('x')).rejects.toBe('in use')
    await expect(actions(client).reindexEmbeddings()).rejects.toBe('no model')
    expect(stale(client, keys)).toEqual(['runtime', 'settings', 'storageState', 'embeddings', 'embeddingModels'])
  })

  it('the end of onboarding writes false into firstRun without a call', () => {
    const calls = shell()
    client.setQueryData(queryKeys.firstRun, true)
    actions(client).finishOnboarding()
    expect(client.getQueryData(queryKeys.firstRun)).toBe(false)
    expect(calls).toEqual([])
  })
})
