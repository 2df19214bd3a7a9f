// Settings the host wrote into /__verdalis/boot.js before the bundle ran (absent without a host).
export interface BootSettings {
  platform?: string;
  transport?: string;
  [key: string]: unknown;
}

export function bootSettings(win: Window): BootSettings {
  return (win as Window & { __VERDALIS_BOOT__?: BootSettings }).__VERDALIS_BOOT__ ?? {};
}
