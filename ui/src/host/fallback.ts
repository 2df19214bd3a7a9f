// The answers the page gets when no host is there (an ordinary browser tab), also used by the
// native-shell adapter for what that shell does not offer.
import { AUTH_REDIRECT_URL, noteFromQuery, noteTabUrl, openTab } from './tabs';
import { unavailableCall, type HostAdapter, type HostOperations } from './types';

const EMBEDDED_STATUS = { native: '', ui: '', staged: '', ready: false, source: 'embedded' as const };

function browserPlatform(win: Window): string {
  const nav = win.navigator as Navigator & { userAgentData?: { platform?: string } };
  return (nav.userAgentData?.platform || nav.platform || '').toLowerCase();
}

export function fallbackOperations(win: Window): HostOperations {
  const nothing = async (): Promise<void> => undefined;
  return {
    AuthRedirectURL: async () => AUTH_REDIRECT_URL,
    StartAuthListener: async () => AUTH_REDIRECT_URL,
    OpenInBrowser: async (url) => openTab(win, url),
    OpenNoteWindow: async (note, workspace) => openTab(win, noteTabUrl(win, note, workspace)),
    NoteWindowInfo: async () => noteFromQuery(win),
    Platform: async () => browserPlatform(win),
    OtaReady: nothing,
    OtaStatus: async () => ({ ...EMBEDDED_STATUS }),
    OtaCheckNow: async () => ({ ...EMBEDDED_STATUS }),
    OtaApplyNow: nothing,
    SaveLocalFile: nothing,
    ReadLocalFile: async () => '',
    DeleteLocalFile: nothing,
    LocalFileExists: async () => false,
    FilesDir: async () => '',
    SetFilesDir: nothing,
    PickFilesDir: async () => '',
    SaveFileCopy: nothing,
    BiometricsInfo: async () => ({ available: false, kind: '' }),
    BiometricsHas: async () => false,
    BiometricsStore: nothing,
    BiometricsLoad: async () => '',
    BiometricsDelete: nothing,
    BiometricsDeleteUser: nothing,
  };
}

export function createWebFallback(win: Window): HostAdapter {
  return {
    ...fallbackOperations(win),
    available: false,
    EventsOn: () => () => undefined,
    EventsOff: () => undefined,
    call: unavailableCall('needs the Verdalis host'),
  };
}
