// The word count under the editor: the non-empty pieces of the text between white space.
import type { Node as PmNode } from '@tiptap/pm/model';

export function countWords(text: string): number {
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    const space = c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || c === 0x2028 || c === 0x2029;
    if (!space && !inWord) words++;
    inWord = !space;
  }
  return words;
}

export function countDocWords(doc: PmNode): number {
  return countWords(doc.textBetween(0, doc.content.size, ' ', ' '));
}
