// Stands in for the overlay page's recorder: it listens for the start, and the test hands
// the recording over (or cancels) through the command table itself.
window.__TARNIX__.listen('start-recording', () => {}, 'window');
