// The list shown after "[[": notes whose title matches what follows, and a way to create one.
import { useEffect, useState } from 'react';
import type { Translate } from '../i18n/i18n';

export interface LinkableNote {
  id: string;
  title: string;
}

export interface PickerChoice {
  /** An existing note, or null to create one titled with the query. */
  note: LinkableNote | null;
}

interface Props {
  query: string;
  search: (query: string) => Promise<LinkableNote[]>;
  active: number;
  onResults: (count: number) => void;
  onChoose: (choice: PickerChoice) => void;
  t: Translate;
}

export function NoteLinkPicker({ query, search, active, onResults, onChoose, t }: Props) {
  const [notes, setNotes] = useState<LinkableNote[]>([]);
  useEffect(() => {
    let live = true;
    search(query).then(
      (found) => {
        if (!live) return;
        setNotes(found);
        onResults(found.length + (query.trim() ? 1 : 0));
      },
      () => live && setNotes([]),
    );
    return () => {
      live = false;
    };
  }, [query, search, onResults]);

  const choices: PickerChoice[] = notes.map((note) => ({ note }));
  if (query.trim()) choices.push({ note: null });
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
