// The FAQ screen: questions with their answers, in the help's layout. Back gives the focus to the control
// that opened the screen (the help button).
import { BackHeader } from '../../components/BackHeader'
import { useI18n } from '../../i18n/provider'
import { useFocusReturn } from '../../lib/focus'
import type { Lang } from '../../i18n/texts'
import type { FaqEntry } from './content'
import { faqEn } from './content.en'
import { faqRu } from './content.ru'
import { FaqText } from './Markup'

export const FAQ: Record<Lang, FaqEntry[]> = { ru: faqRu, en: faqEn }

export function FaqScreen({ onBack }: { onBack: () => void }) {
  const { t, lang } = useI18n()
  useFocusReturn()
  return (
    <div id="faq-screen" className="min-h-0 flex-1 overflow-y-auto">
      <div className="mx-auto flex max-w-3xl flex-col pb-10">
        <BackHeader onBack={onBack} title={t('faq.title')} />
        <div className="flex flex-col px-4">
          {FAQ[lang].map((entry, i) => (
            <section key={i} className="flex flex-col gap-1 border-t py-4 first:border-t-0">
              <h2 className="text-sm font-semibold">{entry.question}</h2>
              <p className="text-sm whitespace-pre-line text-muted-foreground">
                <FaqText text={entry.answer} />
              </p>
            </section>
          ))}
        </div>
      </div>
    </div>
  )
}
