// The offered update and the state of its installation, as the sidebar's update button shows
// them.

import { errorText } from '../lib/error-text';
import { installUpdate, type UpdateInfo } from '../lib/ipc';

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export function progressPercent({ downloaded, total }: UpdateProgress): number | null {
  if (!total) return null;
  const percent = Math.min(100, Math.round((downloaded / total) * 100));
  return Number.isFinite(percent) ? percent : null;
}

export class UpdateState {
  info: UpdateInfo | null = $state(null);
  installing = $state(false);
  error: string | null = $state(null);
  percent: number | null = $state(null);

  progress(payload: UpdateProgress): void {
    this.percent = progressPercent(payload);
  }

  // On success the application restarts, so the button stays in its "Updating…" state.
  async install(): Promise<void> {
    if (!this.info || this.installing) return;
    this.installing = true;
    this.error = null;
    this.percent = null;
    try {
      await installUpdate();
    } catch (e) {
      this.error = errorText(e);
      this.installing = false;
    }
  }
}
