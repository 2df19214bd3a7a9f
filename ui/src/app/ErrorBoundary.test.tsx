import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { useMount } from '../testing/mount';
import { ErrorBoundary } from './ErrorBoundary';

let broken = true;
function Fragile() {
  if (broken) throw new Error('cannot read properties of undefined');
  return <p data-testid="drawn">notes</p>;
}

describe('ErrorBoundary', () => {
  const mount = useMount();

  it('shows a screen to come back from instead of an empty window', async () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    const reload = vi.fn();
    broken = true;
    await mount.render(
      <ErrorBoundary reload={reload}>
        <Fragile />
      </ErrorBoundary>,
    );
    const screen = mount.el.querySelector('[data-testid="render-error"]');
    expect(screen?.textContent).toContain('Your notes are saved.');
    expect(screen?.textContent).toContain('cannot read properties of undefined');

    const [retry, reloadButton] = [...mount.el.querySelectorAll('button')];
    act(() => reloadButton.click());
    expect(reload).toHaveBeenCalledTimes(1);

    broken = false;
    act(() => retry.click());
    expect(mount.el.querySelector('[data-testid="drawn"]')).not.toBeNull();
    quiet.mockRestore();
  });
});
