// The foot of the side bar: signed in, who is signed in and the way out; signed out, the way in.
import { useLanguage } from '../i18n/useI18n';
import { Icon } from './icons';

export interface Account {
  email: string;
  onSignOut: () => void;
}

/** The avatar's letter: the address's first letter in capitals, "?" without an address. */
export function avatarLetter(email: string): string {
  const first = [...email.trim()][0];
  return first ? first.toLocaleUpperCase() : '?';
}

export function AccountRow({ account, onSignIn }: { account?: Account; onSignIn?: () => void }) {
  const { t } = useLanguage();
  if (account) {
    return (
      <div className="account-row">
        <button type="button" className="account-button" data-testid="sign-out" title={t('acct.signOut')} aria-label={`${t('acct.signOut')}: ${account.email}`} onClick={account.onSignOut}>
          <span className="avatar" aria-hidden="true">
            {avatarLetter(account.email)}
          </span>
          <bdi className="account-email">{account.email}</bdi>
          <Icon name="signOut" size={16} />
        </button>
      </div>
    );
  }
  if (!onSignIn) return null;
  return (
    <div className="account-row">
      <button type="button" className="sign-in" data-testid="sign-in" onClick={onSignIn}>
        <Icon name="user" />
        <span>{t('acct.signIn')}</span>
      </button>
    </div>
  );
}
