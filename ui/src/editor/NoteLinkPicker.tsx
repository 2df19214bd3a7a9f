// The list shown after "[[": notes whose title matches what follows, and a way to create one.
import type { Translate } from '../i18n/i18n';

export interface LinkableNote {
  id: string;
  title: string;
}

/** An existing note, or `note` null to create one titled with the query. */
export interface PickerChoice {
  note: LinkableNote | null;
}

/** The picker's entries for a query: the notes found, then "create" when there is a title to give. */
export function pickerChoices(query: string, found: readonly LinkableNote[]): PickerChoice[] {
  const choices: PickerChoice[] = found.map((note) => ({ note }));
  if (query.trim()) choices.push({ note: null });
  return choices;
}

interface Props {
  query: string;
  choices: readonly PickerChoice[];
  active: number;
  onChoose: (choice: PickerChoice) => void;
  t: Translate;
}

export function NoteLinkPicker({ query, choices, active, onChoose, t }: Props) {
  return (
    <div className="vn-link-picker" role="listbox" aria-label={t('nl.title')}>
      {choices.map((choice, i) => (
        <div
          key={choice.note?.id ?? '+create'}
          role="option"
          aria-selected={i === active}
          className={i === active ? 'vn-pick is-active' : 'vn-pick'}
          onMouseDown={(e) => {
            e.preventDefault();
            onChoose(choice);
          }}
        >
          {choice.note ? choice.note.title || t('note.untitled') : t('nl.create', { title: query.trim() })}
        </div>
      ))}
    </div>
  );
}
