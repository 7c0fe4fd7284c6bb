// Help and FAQ in English.
import type { FaqEntry, HelpContent } from './content'

export const helpEn: HelpContent = {
  contents: 'Contents',
  introTitle: 'About',
  lead: 'Zaltrin automates audio processing: it transcribes speech, labels speakers, builds summaries and searches the whole archive, including semantic search.',
  note: 'Everything runs locally on your computer — recordings and results are never sent anywhere.',
  sections: [
    {
      title: 'Hardware and software requirements',
      icon: 'laptop',
      blocks: [
        { kind: 'h3', text: 'Minimum' },
        {
          kind: 'list',
          items: [
            '64-bit Linux on x86-64: Debian 12 or another distribution with GTK 3 and WebKitGTK 4.1',
            'internet for the first run — to download a recognition model',
            'a 4-core processor: Intel 4th generation or newer, or AMD Ryzen',
            '8 GB of memory',
            '5 GB of free disk space',
          ],
        },
        { kind: 'h3', text: 'Recommended' },
        {
          kind: 'list',
          items: [
            'the same x86-64 Linux, with the program and its data on an SSD',
            '16 GB of memory',
            '15 GB of free disk space',
            'an Nvidia or AMD graphics card with 4 GB of video memory or more and a working Vulkan driver',
          ],
        },
        {
          kind: 'note',
          text: 'Without a suitable graphics card everything runs on the processor — slower, with the same result.',
        },
      ],
    },
    {
      title: 'First run',
      icon: 'download',
      blocks: [
        {
          kind: 'p',
          text: 'The first start opens the setup wizard. It has two steps: the recording language and the recognition model. “Continue” becomes available once the model is downloaded and ready.',
        },
        { kind: 'p', text: 'For each language the program offers a suitable model and marks it with a radio button:' },
        {
          kind: 'list',
          items: [
            '**Russian** — GigaAM',
            '**English** — Parakeet v2',
            '**German, French, Spanish, Italian, Portuguese, Dutch, Polish** — Parakeet v3',
            '**other languages and mixed speech** — Whisper',
          ],
        },
        {
          kind: 'p',
          text: 'Press “Download” next to the chosen model. More Whisper models are in the collapsible block “Universal models (Whisper)”. You can change the choice later in Settings → Processing.',
        },
        {
          kind: 'p',
          text: 'Models are kept in the program’s data folder: `~/.local/share/ru.zaltrin.desktop/models`.',
        },
        {
          kind: 'info',
          text: 'When downloads fail (no internet, or a proxy blocks them), models can be imported from an offline pack — a ZIP archive or a folder. You can add recordings right after the first run.',
        },
      ],
    },
    {
      title: 'Quick start',
      icon: 'rocket',
      blocks: [
        {
          kind: 'list',
          ordered: true,
          items: [
            'Press “Add files” or “Add folder” (sub-folders are included) — or simply drop files and folders onto the window.',
            'When the setting to start processing as soon as files are added is on, processing starts by itself. Otherwise press “Start queue”.',
            'Click a finished recording to open its result: the transcript with times and speakers, the summary, search within it and the player.',
          ],
        },
        {
          kind: 'note',
          text: 'The window header shows how many files are left. A click on it scrolls the list to the current file.',
        },
        {
          kind: 'p',
          text: 'Before each job the program checks the free video memory. When there is too little, recognition runs on the processor and the row shows “(CPU)”. A summary may run partly on the graphics card and partly on the processor — then you see “(GPU+CPU)”.',
        },
      ],
    },
    {
      title: 'Formats and limits',
      icon: 'file-audio',
      blocks: [
        { kind: 'p', text: 'Supported files: WAV, FLAC, MP3, M4A and OGG.' },
        { kind: 'list', items: ['at most **4 GB** per file', 'at most **8 hours** per file'] },
        {
          kind: 'note',
          text: 'Files beyond these limits are not added: they are marked in the queue with the reason.',
        },
      ],
    },
    {
      title: 'Recognition models',
      icon: 'download',
      blocks: [
        {
          kind: 'p',
          text: 'The recognition engine follows the main language of your recordings and applies to the whole queue.',
        },
        {
          kind: 'list',
          items: [
            '**Russian** — GigaAM: fast on a graphics card; without one a processor variant is used',
            '**English** — Parakeet v2',
            '**German, French, Spanish, Italian, Portuguese, Dutch, Polish** — Parakeet v3',
            '**Turkish, Kazakh, Chinese, Japanese, Korean and mixed speech** — Whisper',
          ],
        },
        { kind: 'p', text: 'Models are chosen and downloaded in Settings → Processing → Recognition.' },
        {
          kind: 'note',
          text: 'Changing the language resets the chosen model. The queue does not start without a model: a warning appears under the language choice and a notice with “Choose a model” above the queue.',
        },
        { kind: 'p', text: 'When the graphics card fails, recognition falls back to the processor by itself.' },
      ],
    },
    {
      title: 'Queue and stages',
      icon: 'list-ordered',
      blocks: [
        {
          kind: 'p',
          text: 'Files are processed one at a time through up to three stages: recognition, speaker labelling (diarization) and the summary. With parallel diarization, recognition and diarization run as one combined step.',
        },
        { kind: 'h3', text: 'What a row shows' },
        {
          kind: 'list',
          items: [
            'the elapsed time, a spinner and the stage with its device, such as “Recognition (GPU)”',
            'the remaining time — for engines that report progress. GigaAM and Parakeet do not, so the row says “Working” instead of a number until the program has measured the computer’s speed. With parallel diarization the later of the two estimates is shown',
            'the bar’s colour: green for recognition, blue for diarization, violet for the summary; green for both with parallel diarization. A running stripe while progress is unknown, pale green when done',
            'the speaker-count and summary-preset lists: “Off” turns the stage off for this file, “Auto” follows the settings',
          ],
        },
        { kind: 'h3', text: 'Buttons' },
        {
          kind: 'list',
          items: [
            '“Start queue” and “Stop queue” — the whole queue',
            '“Start” and “Stop” — one job',
            '“Restart” processes a finished recording again, “Retry” a failed job',
            '{{icon:x}} removes the job from the queue, the audio file stays. Shift+click on {{icon:x}} also deletes the file when it lies inside the storage folder',
            '{{icon:pencil}} — a note on the recording',
          ],
        },
        { kind: 'h3', text: 'Selection mode' },
        {
          kind: 'p',
          text: 'A long press on a row (about half a second) turns on selection mode {{icon:select}}. Running jobs cannot be selected. “Select all” respects the date filter. Restart asks first when finished recordings are selected. Esc leaves the mode.',
        },
      ],
    },
    {
      title: 'Listening',
      icon: 'headphones',
      blocks: [
        { kind: 'p', text: 'In the queue, the waveform and the seek bar sit under the {{icon:play}} button.' },
        {
          kind: 'p',
          text: 'On the result page the player bar is at the bottom: play and pause, seeking on the wave or with the arrow buttons, speed and volume. A click on a paragraph plays from its start, and the transcript follows the voice.',
        },
      ],
    },
    {
      title: 'Dates, groups and calendar',
      icon: 'calendar',
      blocks: [
        {
          kind: 'p',
          text: 'Recordings are grouped by day — by the recording date or by the date added. The {{icon:sort}} switch changes the order: newest or oldest first.',
        },
        {
          kind: 'p',
          text: 'The calendar {{icon:calendar}} filters by day: a click picks a day, a second click on another day a range. Days without recordings cannot be picked. “Reset” or Esc clears the choice; a click outside closes the calendar.',
        },
        { kind: 'note', text: 'The chosen dates also apply to search.' },
      ],
    },
    {
      title: 'Search',
      icon: 'search',
      blocks: [
        {
          kind: 'p',
          text: 'You can search the whole archive (the field above the queue) and within one recording (on the result page).',
        },
        {
          kind: 'list',
          items: [
            '**Words** — exact words: good for names, terms and numbers',
            '**Meaning** — finds passages by sense. For example, “we agreed to move the deadline” also finds “the due date was pushed back”',
          ],
        },
        {
          kind: 'p',
          text: 'The meaning mode needs an extra model of about 120 MB, downloaded in Settings → Search.',
        },
        {
          kind: 'p',
          text: 'Search runs while you type. Ctrl+K puts the cursor into the field, Esc clears it, the show-all button expands the results. Archive results are grouped by recording; a click opens the recording at that time.',
        },
      ],
    },
    {
      title: 'Result page',
      icon: 'file-text',
      blocks: [
        { kind: 'h3', text: 'Speakers' },
        {
          kind: 'p',
          text: 'A new paragraph starts when the speaker changes, after a pause longer than 1.5 s or when a block exceeds 15 s. A click on the name at a paragraph reassigns it to another speaker. Rename speakers above the transcript; merge them by dragging one speaker card {{icon:grip}} onto another. “Undo change” takes the last step back.',
        },
        { kind: 'h3', text: 'Summary' },
        {
          kind: 'p',
          text: 'A summary follows a preset or a direct hint. The fast Qwen3 1.7B model for the processor gives a short approximate retelling without separate key points, people or agreements. A full summary needs Qwen2.5 7B and a graphics card. The settings are in Settings → Processing → Summary.',
        },
        { kind: 'h3', text: 'Saving to a file' },
        {
          kind: 'p',
          text: '“Save” writes a file to the results folder. Its menu offers the format MD, TXT, JSON or DOCX and “include summary”.',
        },
        {
          kind: 'list',
          items: [
            '**MD** for notes and wikis, **TXT** for plain text, **DOCX** for Word and LibreOffice; all three split paragraphs by the same rule as the screen',
            '**JSON** keeps the raw segments with their times, for other programs',
          ],
        },
        {
          kind: 'note',
          text: 'Processing again overwrites the file of the same name. The folder, the file-name template (`{date}` and `{name}`), the summary in the file and automatic saving are set on the Output tab.',
        },
      ],
    },
    {
      title: 'Folder watching, storage',
      icon: 'folder-open',
      blocks: [
        {
          kind: 'p',
          text: 'The program can watch folders and add new recordings by itself. Folders are checked every 5 seconds to 30 minutes.',
        },
        {
          kind: 'list',
          items: [
            'include sub-folders',
            'copy to storage',
            'delete the source file after a verified copy (only together with copying)',
            'start processing as soon as files are added — a setting of the Processing tab that also applies to files added by hand',
          ],
        },
        {
          kind: 'p',
          text: 'Files already in the folder are not added when watching starts. When you add a folder, the program asks whether to add the recordings found in it.',
        },
        {
          kind: 'note',
          text: 'Changing the storage folder does not move old recordings. Deleting the old folder loses their audio, not their transcripts.',
        },
        {
          kind: 'p',
          text: 'The {{icon:disk}} icon in the status line shows the free space on the storage disk: {{icon:disk-amber}} under 10 GB, {{icon:disk-red}} under 2 GB.',
        },
      ],
    },
    {
      title: 'Background work',
      icon: 'moon',
      blocks: [
        { kind: 'p', text: 'The queue runs while the program is open, also when it is minimised.' },
        {
          kind: 'p',
          text: 'To keep processing after the window is closed, turn on Settings → App → minimise to tray on close. The tray icon opens the program or quits it (“Quit”). Not every desktop shows tray icons: GNOME needs the AppIndicator extension for it.',
        },
      ],
    },
    {
      title: 'Settings',
      icon: 'sliders',
      blocks: [
        {
          kind: 'list',
          items: [
            '**Watching** — the watched folders and the storage',
            '**Processing** — language, recognition model, speakers, summary',
            '**Search** — the model and index of semantic search',
            '**Output** — folder, file name, automatic saving',
            '**App** — tray, autostart, graphics card and processor load, model import',
            '**Advanced** — shown after ten clicks on the logo in the top-left corner: forced processor use for summaries and diarization, keeping temporary files for debugging. Hidden again after a restart',
          ],
        },
      ],
    },
    {
      title: 'Importing models without the internet',
      icon: 'package-open',
      blocks: [
        {
          kind: 'p',
          text: 'An offline pack is a ZIP archive with the models and a `manifest.json` file, or the same unpacked into a folder.',
        },
        {
          kind: 'list',
          ordered: true,
          items: [
            'Open Settings → App.',
            'Press “Import offline pack” and choose the archive or the folder.',
            'The program checks the size and SHA-256 of every file and copies the models into its data folder. Models already installed are skipped. No restart is needed.',
          ],
        },
        {
          kind: 'p',
          text: 'A pack may be partial — whatever it holds is imported. The models lie in the folders `whisper`, `gigaam`, `llm`, `transcribe` and `embeddings`.',
        },
        {
          kind: 'note',
          text: 'A pack holds models only. Install the program itself and the system libraries it needs (GTK 3, WebKitGTK 4.1) from your distribution’s packages.',
        },
        { kind: 'info', text: 'A wrong hash or a missing file stops the import with an error message.' },
      ],
    },
    {
      title: 'Data and backup',
      icon: 'database',
      blocks: [
        {
          kind: 'p',
          text: 'The queue, transcripts, summaries and settings live in the database `zlt.db` in the program’s data folder, the logs next to it in the `logs` folder. The exact paths are in the About window.',
        },
        { kind: 'p', text: 'Recordings are in the storage folder, results in the results folder.' },
        {
          kind: 'note',
          text: 'For a backup, close the program and copy `zlt.db` and, if needed, the storage and results folders.',
        },
      ],
    },
    {
      title: 'Possible problems and solutions',
      icon: 'warning',
      blocks: [
        {
          kind: 'list',
          items: [
            '**“File is gone”** — the file was moved or deleted. Remove the job {{icon:x}} or put the file back',
            '**“Could not read the audio file”** — the file is damaged or in an unsupported format',
            '**“Not enough disk space”** — free some space on the disk of the data folder and start again',
            '**“Recognition model not found”** — download the model in settings or pick another one',
            '**An empty transcript** — check the recording language in the settings',
          ],
        },
        {
          kind: 'p',
          text: 'The About window has a “Diagnostics” button: it collects a report — the distribution and kernel version, processor and memory, graphics cards and drivers, settings, models, the processing state and paths. The report can be attached to a letter to support.',
        },
        { kind: 'info', text: 'The program’s log `Zaltrin.log` is in the `logs` folder of the data folder.' },
      ],
    },
    {
      title: 'Components and licenses',
      icon: 'package-open',
      defaultOpen: false,
      blocks: [
        { kind: 'h3', text: 'Engines' },
        {
          kind: 'list',
          items: [
            'whisper.cpp — MIT',
            'transcribe.cpp',
            'llama.cpp and ggml — MIT',
            'sherpa-onnx — Apache 2.0',
            'ONNX Runtime — MIT',
          ],
        },
        { kind: 'h3', text: 'Models' },
        {
          kind: 'list',
          items: [
            'GigaAM — MIT',
            'Parakeet — CC BY 4.0',
            'Whisper — MIT',
            'Qwen3 1.7B and Qwen2.5 7B — Apache 2.0',
            'multilingual-e5-small — MIT',
            'Silero VAD — MIT',
            'pyannote segmentation — MIT',
            '3D-Speaker — Apache 2.0',
          ],
        },
        { kind: 'h3', text: 'Interface' },
        {
          kind: 'p',
          text: 'React, TanStack Query and TanStack Virtual, Tailwind CSS — MIT; Lucide icons — ISC; the Geist font — SIL Open Font License 1.1.',
        },
        {
          kind: 'p',
          text: 'The full list with the licence texts is in `THIRD_PARTY_NOTICES.txt` in the program’s resource folder (`lib/zaltrin`).',
        },
        { kind: 'notices', label: 'Open the full list of licenses' },
      ],
    },
  ],
}

export const faqEn: FaqEntry[] = [
  {
    question: 'Does the app send recordings to the internet?',
    answer:
      'No. Recognition, diarization, summaries and search run on your computer.\nThe internet is needed only to download models.',
  },
  {
    question: 'Why is processing slow?',
    answer:
      'Speed depends on the recording’s length, the engine, the model and the processor. Larger models are more accurate but slower and need more memory.\nGigaAM recognises Russian, Parakeet English and the main European languages, Whisper the rest. Whisper is _much_ slower on the processor.',
  },
  {
    question: 'Why is there no remaining time for a task?',
    answer:
      'GigaAM and Parakeet report no progress, so the row says “Working” instead of an invented number.\nAfter the first task the program knows the computer’s speed and shows a forecast. Diarization, the summary and Whisper report progress at once.',
  },
  {
    question: 'Why does semantic search not work?',
    answer:
      'Download the model on the Settings → Search tab and wait until the index is built.\nPhrase the query as a whole sentence: single words work worse, and numbers _hardly at all_ (word search is there for them).',
  },
  {
    question: 'Why was the file not added?',
    answer:
      'Check the format (WAV, FLAC, MP3, M4A, OGG), the size — at most 4 GB — and the length — at most 8 hours.\nFiles beyond the limits are marked in the queue with the reason.',
  },
  {
    question: 'How do I delete a recording together with its audio?',
    answer: 'Shift+click the cross in the queue.\nThe file is deleted _only_ when it lies in the storage folder.',
  },
  {
    question: 'Where can I see the results?',
    answer: 'Click the file’s row in the queue.\nFiles saved by export are in the folder of Settings → Output.',
  },
  {
    question: 'Why were the speakers detected incorrectly?',
    answer:
      'Diarization depends on the audio quality and the number of participants.\nSet the speaker count in the row or in the settings, then rename and merge speakers by hand — the changes are saved in the transcript.',
  },
  {
    question: 'What does “Summary (GPU+CPU)” mean?',
    answer:
      'The summary model is larger than the video memory, so some layers run on the graphics card and the rest on the processor (for example Qwen 2.5 7B on 4 GB cards).\nThat is slower than a full graphics-card run, but _faster_ than the processor alone.',
  },
]
