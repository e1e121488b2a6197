// The microphone recorder of window "overlay-0".

export function installRecorderListeners(): void {}
