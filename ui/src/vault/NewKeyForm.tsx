// A new passphrase typed twice: at least 8 characters, both the same.
import { useState, type FormEvent } from 'react';
import { useLanguage } from '../i18n/useI18n';

export interface NewKeyFormProps {
  submitLabel: string;
  busy: boolean;
  disabled?: boolean;
  onSubmit: (passphrase: string) => void;
  onInvalid: (text: string) => void;
}

export function NewKeyForm({ submitLabel, busy, disabled = false, onSubmit, onInvalid }: NewKeyFormProps) {
  const { t } = useLanguage();
  const [first, setFirst] = useState('');
  const [second, setSecond] = useState('');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (first.length < 8) return onInvalid(t('lock.errWeak'));
    if (first !== second) return onInvalid(t('lock.errMismatch'));
    onSubmit(first);
  };
  return (
    <form className="new-key-form" onSubmit={submit}>
      <label>
        {t('lock.newPassphrase')}
        <input type="password" autoComplete="new-password" value={first} disabled={disabled} onChange={(e) => setFirst(e.target.value)} data-testid="new-passphrase" />
      </label>
      <label>
        {t('lock.repeatPassphrase')}
        <input type="password" autoComplete="new-password" value={second} disabled={disabled} onChange={(e) => setSecond(e.target.value)} data-testid="repeat-passphrase" />
      </label>
      <button type="submit" className="primary" disabled={busy || disabled || !first}>
        {busy ? t('lock.working') : submitLabel}
      </button>
    </form>
  );
}
