// Catches a render error anywhere below it and shows a screen the user can come back from,
// instead of leaving an empty window. Notes are already saved by the engine; only the view broke.
import { Component, type ErrorInfo, type ReactNode } from 'react';
import { translate } from '../i18n/i18n';

interface Props {
  children: ReactNode;
  /** Loads the page again; the default reloads the window. */
  reload?: () => void;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    console.error('the window failed to draw', error, info.componentStack);
  }

  private retry = () => this.setState({ error: null });

  private reload = () => (this.props.reload ?? (() => window.location.reload()))();

  render() {
    const { error } = this.state;
    if (!error) return this.props.children;
    return (
      <main className="boot-screen failed" data-testid="render-error" role="alert">
        <h1>{translate('crash.title')}</h1>
        <p>{translate('crash.body')}</p>
        <p className="muted">{error.message.slice(0, 300)}</p>
        <div className="actions">
          <button type="button" className="primary" autoFocus onClick={this.retry}>
            {translate('boot.retry')}
          </button>
          <button type="button" onClick={this.reload}>
            {translate('crash.reload')}
          </button>
        </div>
      </main>
    );
  }
}
