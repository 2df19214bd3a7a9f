// How the version history reads the engine's answers: which failures mean "nothing to show",
// and which bodies are sealed rather than documents.
import { HostError } from '../host/types';

/** "forbidden": the user may not see this note's versions, which shows as an empty list. */
export type VersionsFailure = 'forbidden' | 'db.needsUpdate' | 'ver.error';

export function versionsFailure(error: unknown): VersionsFailure {
  const code = error instanceof HostError ? error.code : '';
  const message = error instanceof Error ? error.message : String(error);
  if (code === '42501' || /forbidden/i.test(message)) return 'forbidden';
  // A backend without the procedure answers so; the server needs the newer database.
  if (code === 'PGRST202' || (error instanceof HostError && error.details.missing === true)) return 'db.needsUpdate';
  return 'ver.error';
}

/** A personally sealed body is an envelope object, not a document. */
export function isSealedBody(body: unknown): boolean {
  return typeof body === 'object' && body !== null && !Array.isArray(body) && (body as { type?: unknown }).type !== 'doc' && 'enc' in body;
}
