// The host adapter's shape: every host operation of the contract except SetNoteWindow (only the
// host itself sets it), the event functions, and `call` for the core's operations.
import type { BridgeEvents, BridgeOperations, operationsByNamespace } from './contract.gen';

export type HostOperationName = Exclude<(typeof operationsByNamespace)['host'][number], 'SetNoteWindow'>;
export type OperationName = keyof BridgeOperations;
export type EventName = keyof BridgeEvents;
export type Args<K extends OperationName> = BridgeOperations[K]['args'];
export type ResultOf<K extends OperationName> = BridgeOperations[K]['result'];
export type EventListener<E extends EventName> = (payload: BridgeEvents[E]) => void;

export type HostOperations = {
  [K in HostOperationName]: (...args: Args<K>) => Promise<ResultOf<K>>;
};

export interface HostAdapter extends HostOperations {
  /** True when a real host answers. */
  readonly available: boolean;
  /** Registers the listener for every future event of that name; returns its unregister function. */
  EventsOn<E extends EventName>(name: E, listener: EventListener<E>): () => void;
  /** Drops every listener of that name. */
  EventsOff(name: EventName): void;
  /** Any operation of the contract by name, the core's ("core.ping", ...) included. */
  call<K extends OperationName>(op: K, ...args: Args<K>): Promise<ResultOf<K>>;
}

/** A failed host operation: `message` is the host's error text, `code` its machine code. */
export class HostError extends Error {
  readonly code: string;
  readonly details: Record<string, unknown>;
  constructor(message: string, code = 'host', details: Record<string, unknown> = {}) {
    super(message);
    this.name = 'HostError';
    this.code = code;
    this.details = details;
  }
}

/** The list of host operations the adapter offers, in contract order. */
export const hostOperationNames: readonly HostOperationName[] = [
  'AuthRedirectURL',
  'StartAuthListener',
  'OpenInBrowser',
  'OpenNoteWindow',
  'NoteWindowInfo',
  'Platform',
  'OtaReady',
  'OtaStatus',
  'OtaCheckNow',
  'OtaApplyNow',
  'SaveLocalFile',
  'ReadLocalFile',
  'DeleteLocalFile',
  'LocalFileExists',
  'FilesDir',
  'SetFilesDir',
  'PickFilesDir',
  'SaveFileCopy',
  'BiometricsInfo',
  'BiometricsHas',
  'BiometricsStore',
  'BiometricsLoad',
  'BiometricsDelete',
  'BiometricsDeleteUser',
];

/** A `call` for adapters that reach no core: every operation fails with a clear reason. */
export function unavailableCall(reason: string): HostAdapter['call'] {
  return (async (op: string) => {
    throw new HostError(`${op} ${reason}`, 'unavailable');
  }) as HostAdapter['call'];
}
