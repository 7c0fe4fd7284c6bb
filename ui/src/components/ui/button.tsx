import type { ButtonHTMLAttributes } from 'react'
import { cn } from '../../lib/cn'
import { BUTTON_RING } from '../../lib/rings'

export type ButtonVariant = 'default' | 'outline' | 'secondary' | 'ghost' | 'destructive' | 'link'
export type ButtonSize = 'default' | 'xs' | 'sm' | 'lg' | 'icon' | 'icon-xs' | 'icon-sm' | 'icon-lg'

const BASE =
  'inline-flex shrink-0 items-center justify-center gap-2 rounded-md text-sm font-medium whitespace-nowrap ' +
  `transition-all select-none ${BUTTON_RING} ` +
  'disabled:pointer-events-none disabled:opacity-50 aria-disabled:pointer-events-none aria-disabled:opacity-50 ' +
  'active:translate-y-px ' +
  "[&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4"

const VARIANTS: Record<ButtonVariant, string> = {
  default: 'bg-primary text-primary-foreground hover:bg-primary/80',
  outline: 'border border-border bg-background hover:bg-muted',
  secondary: 'bg-secondary text-secondary-foreground hover:bg-secondary/80',
  ghost: 'hover:bg-muted',
  destructive: 'bg-destructive/10 text-destructive hover:bg-destructive/20',
  link: 'text-primary underline-offset-4 hover:underline',
}

const SIZES: Record<ButtonSize, string> = {
  default: 'h-8 gap-1.5 px-2.5',
  xs: "h-6 gap-1 px-2 text-xs [&_svg:not([class*='size-'])]:size-3",
  sm: "h-7 gap-1 px-2.5 text-[0.8rem] [&_svg:not([class*='size-'])]:size-3.5",
  lg: 'h-9 gap-1.5 px-3',
  icon: 'size-8',
  'icon-xs': "size-6 [&_svg:not([class*='size-'])]:size-3",
  'icon-sm': "size-7 [&_svg:not([class*='size-'])]:size-3.5",
  'icon-lg': 'size-9',
}

export function buttonClasses(variant: ButtonVariant = 'default', size: ButtonSize = 'default', extra?: string) {
  return cn(BASE, VARIANTS[variant], SIZES[size], extra)
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant
  size?: ButtonSize
  // For a button that is off only for a while (a check running): disabled, it keeps the focus it holds
  // instead of dropping it to the page.
  focusableWhenDisabled?: boolean
}

export function Button({ variant, size, className, type = 'button', focusableWhenDisabled, ...props }: ButtonProps) {
  const { disabled, onClick } = props
  const held = Boolean(focusableWhenDisabled && disabled)
  return (
    <button
      type={type}
      className={buttonClasses(variant, size, className)}
      {...props}
      disabled={held ? undefined : disabled}
      aria-disabled={held || undefined}
      onClick={held ? undefined : onClick}
    />
  )
}
