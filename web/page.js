// The page: the file chosen or dropped, its header shown as the dialogue's
// question shows it, then the extraction in a Web Worker (worker.js) and the
// output offered for download under its stored name.
'use strict';
(function () {
  const T = QVN_TEXT;
  const $ = (id) => document.getElementById(id);
  let worker = null;
  let file = null;
  let url = null;
  let fallbackAsked = false;

  for (const [id, key] of [['title', 'title'], ['intro', 'intro'], ['choose-label', 'choose'],
    ['mode-legend', 'mode'], ['mode-decode', 'modeDecode'], ['mode-check', 'modeCheck'],
    ['mode-salvage', 'modeSalvage'], ['extract', 'extract'], ['cancel', 'cancel'],
    ['refused-label', 'refused'], ['fallback', 'useFallback'], ['plain-label', 'plain']]) {
    $(id).textContent = T[key];
  }
  document.title = T.title;

  // The worker is made from the text of createQvn and qvnWorkerMain, so
  // that nothing has to be fetched (file:// allows no fetch).
  function startWorker() {
    const source = 'var _scriptDir;\nvar createQvn = ' + createQvn.toString() + ';\n(' +
      qvnWorkerMain.toString() + ')();\n';
    const started = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
    // A cancelled worker's last messages are not this extraction's.
    started.onmessage = (event) => { if (started === worker) handle(event.data); };
    worker = started;
  }

  function mode() { return document.querySelector('input[name=mode]:checked').value; }

  function choose(chosen) {
    if (!chosen) return;
    file = chosen;
    fallbackAsked = false;
    $('chosen').textContent = T.chosen + ' ' + file.name;
    $('chosen').hidden = false;
    $('header').hidden = true;
    $('result').hidden = true;
    $('progress-area').hidden = true;
    worker.postMessage({ type: 'open', file });
  }

  function showMessages(text) { $('messages').textContent = text; }

  function handle(message) {
    if (message.type === 'opened') {
      if (!message.ok) {
        $('header').hidden = true;
        $('result').hidden = false;
        $('outcome').textContent = T.notOpened;
        showMessages(message.messages);
        $('download').hidden = true;
        $('speed').textContent = '';
        return;
      }
      $('question').textContent = T.question(message.name, message.size);
      $('refused').textContent = message.nameProblem;
      $('refusal').hidden = !message.nameProblem;
      $('extract').disabled = !!message.nameProblem && !fallbackAsked;
      $('header').hidden = false;
      $('extract').focus();
    } else if (message.type === 'progress') {
      $('progress').value = message.percent;
      $('percent').textContent = T.working(message.percent);
    } else if (message.type === 'done') {
      finish(message);
    }
  }

  function extract() {
    $('result').hidden = true;
    // Salvage shows no percentage (the program shows none either).
    if (mode() === 'salvage') {
      $('progress').removeAttribute('value');
      $('percent').textContent = T.salvaging;
    } else {
      $('progress').value = 0;
      $('percent').textContent = T.working(0);
    }
    $('progress-area').hidden = false;
    $('extract').disabled = true;
    $('cancel').disabled = false;
    $('cancel').focus();
    worker.postMessage({ type: 'extract', file, mode: mode(), fallback: fallbackAsked ? T.fallbackName : '' });
  }

  function finish(result) {
    // Salvage's bar shows work going on, with no percentage: done, it goes.
    if (result.mode === 'salvage') $('progress-area').hidden = true;
    $('cancel').disabled = true;
    $('extract').disabled = false;
    $('result').hidden = false;
    showMessages(result.messages);
    const link = $('download');
    if (url) URL.revokeObjectURL(url);
    url = null;
    link.hidden = true;
    if (result.blob && (result.written > 0 || result.ok)) {
      url = URL.createObjectURL(result.blob);
      link.href = url;
      link.download = result.downloadName;
      const say = !result.ok && result.mode === 'decode' ? T.downloadPart
        : result.mode === 'salvage' ? T.downloadSalvaged : T.download;
      link.textContent = say(result.downloadName, result.written);
      link.hidden = false;
    }
    $('outcome').textContent = result.ok ? (result.mode === 'check' ? T.checked : T.done)
      : result.mode === 'salvage' && result.blob ? T.salvagedDamaged : T.problem;
    $('speed').textContent = T.speed(file.size / 1e6, result.seconds);
    $('speed').dataset.seconds = String(result.seconds);
    $('speed').dataset.wasmMemory = String(result.wasmMemory);
    $('speed').dataset.slice = String(result.sliceSize);
    $('speed').dataset.reads = String(result.reads);
    $('speed').dataset.readBytes = String(result.readBytes);
    $('speed').dataset.reading = String(result.readingSeconds);
    $('speed').dataset.keeping = String(result.keepingSeconds);
    (link.hidden ? $('outcome') : link).focus();
  }

  // Cancel: the worker is stopped where it stands and a fresh one started;
  // what it had decoded is dropped.
  function cancel() {
    worker.terminate();
    startWorker();
    $('cancel').disabled = true;
    $('extract').disabled = false;
    $('progress-area').hidden = true;
    $('result').hidden = false;
    $('outcome').textContent = T.cancelled;
    showMessages('');
    $('download').hidden = true;
    $('speed').textContent = '';
    $('extract').focus();
  }

  $('file').addEventListener('change', () => choose($('file').files[0]));
  $('file').addEventListener('focus', () => $('choose-label').classList.add('focused'));
  $('file').addEventListener('blur', () => $('choose-label').classList.remove('focused'));
  $('extract').addEventListener('click', extract);
  $('cancel').addEventListener('click', cancel);
  $('fallback').addEventListener('click', () => {
    fallbackAsked = true;
    $('extract').disabled = false;
    $('extract').focus();
  });
  $('plain').addEventListener('change', () => document.body.classList.toggle('plain', $('plain').checked));
  const drop = $('drop');
  drop.addEventListener('dragover', (event) => { event.preventDefault(); drop.classList.add('dragging'); });
  drop.addEventListener('dragleave', () => drop.classList.remove('dragging'));
  drop.addEventListener('drop', (event) => {
    event.preventDefault();
    drop.classList.remove('dragging');
    choose(event.dataTransfer.files[0]);
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && !$('cancel').disabled) cancel();
  });
  startWorker();
})();
