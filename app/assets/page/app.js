// Until the real page arrives: the music folder and the track count, read once from the back end.
const bridge = window.__TAVIK_IPC__;
const show = (id, text) => {
  document.getElementById(id).textContent = text;
};

if (!bridge) {
  show('folder', 'no back end');
  show('count', '-');
} else {
  bridge.invoke('library_state', {}).then(
    (state) => {
      show('folder', state.root ?? 'none chosen');
      show('count', String(state.tracks.length));
      document.body.dataset.loaded = 'true';
    },
    (error) => {
      const line = document.getElementById('error');
      line.textContent = String(error);
      line.hidden = false;
      document.body.dataset.loaded = 'error';
    });
}
