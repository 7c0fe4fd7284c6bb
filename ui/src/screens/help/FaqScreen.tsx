// The FAQ screen: questions with their answers, in the help's page (ReadingPage.tsx: it takes the focus
// when it opens; Back gives it to the control that opened the screen, the help button).
import { useI18n } from '../../i18n/provider'
import type { Lang } from '../../i18n/texts'
import type { FaqEntry } from './content'
import { faqEn } from './content.en'
import { faqRu } from './content.ru'
import { FaqText } from './Markup'
import { ReadingPage } from './ReadingPage'

export const FAQ: Record<Lang, FaqEntry[]> = { ru: faqRu, en: faqEn }

export function FaqScreen({ onBack }: { onBack: () => void }) {
  const { t, lang } = useI18n()
  return (
    <ReadingPage id="faq-screen" title={t('faq.title')} onBack={onBack}>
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
    </ReadingPage>
  )
}
