// The decoding, in a Web Worker. The page starts it from a Blob made of this
// function's text and createQvn's (qvncodes.js, with its WebAssembly inside),
// so that nothing is fetched and the page works from file:// as well.
// The encoded file is read through WORKERFS, in slices (File.slice and
// FileReaderSync); the output's writes become Blob parts as they come.
function qvnWorkerMain() {
  'use strict';
  // Writes are gathered up to this many bytes (the core's slice) before
  // they become one Blob part; a write this large or larger becomes a part
  // of its own. Each Blob made costs much the same whatever its size.
  let partSize = 0;  // set once the core is ready
  const kEIO = 29;
  const modes = { decode: 0, check: 1, salvage: 2 };
  let mounted = false;
  let outputs = [];  // the nodes the output was written to
  // Time spent reading slices and keeping the output, for the figures.
  const spent = { reading: 0, keeping: 0, reads: 0, readBytes: 0 };

  const ready = createQvn({
    onQvnProgress: (percent) => postMessage({ type: 'progress', percent }),
    print: () => {},
    printErr: () => {},
  }).then((m) => {
    partSize = m.ccall('qvn_slice_size', 'number', [], []);
    m.FS.mkdir('/in');
    m.FS.mkdir('/out');
    catchOutputWrites(m.FS);
    readSlices(m.FS);
    return m;
  });

  // Writes to the files in /out are kept as Blob parts, in order, instead of
  // in memory; the file's size follows them.
  function catchOutputWrites(FS) {
    FS.writeFile('/out/.probe', '');
    const ops = FS.lookupPath('/out/.probe').node.stream_ops;
    FS.unlink('/out/.probe');
    const write = ops.write;
    ops.write = function (stream, buffer, offset, length, position, canOwn) {
      const node = stream.node;
      if (!underOut(node)) return write.call(this, stream, buffer, offset, length, position, canOwn);
      if (!node.qvnParts) {
        node.qvnParts = [];
        node.qvnStage = new Uint8Array(partSize);
        node.qvnStaged = 0;
        outputs.push(node);
      }
      if (position < node.usedBytes) throw new FS.ErrnoError(kEIO);  // only ever written in order
      const started = performance.now();
      if (position > node.usedBytes) add(node, new Uint8Array(position - node.usedBytes));
      add(node, buffer.subarray(offset, offset + length));
      spent.keeping += performance.now() - started;
      node.timestamp = Date.now();
      return length;
    };
  }

  // The encoded file's reads: each slice read with FileReaderSync straight
  // into the WebAssembly memory the reader gives (as WORKERFS reads it),
  // and the slice's own buffer let go at once rather than at the next
  // garbage collection, so that no more than one slice is held beside the
  // reader's. Timed and counted for the figures.
  function readSlices(FS) {
    const reader = new FileReaderSync();
    FS.filesystems.WORKERFS.stream_ops.read = function (stream, buffer, offset, length, position) {
      const file = stream.node.contents;
      if (position >= file.size) return 0;
      const started = performance.now();
      const slice = reader.readAsArrayBuffer(file.slice(position, position + length));
      const count = slice.byteLength;
      buffer.set(new Uint8Array(slice), offset);
      release(slice);
      spent.reading += performance.now() - started;
      spent.reads += 1;
      spent.readBytes += count;
      return count;
    };
  }

  function underOut(node) {
    for (let n = node.parent; n && n !== n.parent; n = n.parent) {
      if (n.name === 'out' && n.parent === n.parent.parent) return true;
    }
    return false;
  }

  // `bytes` may be a view of the WebAssembly memory: a Blob copies what it
  // is made of at once, so a large write is copied only the once.
  function add(node, bytes) {
    node.usedBytes += bytes.length;
    if (node.qvnStaged + bytes.length > partSize) flush(node);
    if (bytes.length >= partSize) {
      node.qvnParts.push(new Blob([bytes]));
      return;
    }
    node.qvnStage.set(bytes, node.qvnStaged);
    node.qvnStaged += bytes.length;
  }

  function flush(node) {
    if (node.qvnStaged > 0) node.qvnParts.push(new Blob([node.qvnStage.subarray(0, node.qvnStaged)]));
    node.qvnStaged = 0;
  }

  // The one output written, as a Blob; an empty one if nothing was written.
  function collect() {
    const node = outputs[outputs.length - 1];
    if (!node) return new Blob([]);
    flush(node);
    release(node.qvnStage.buffer);
    node.qvnStage = null;
    return new Blob(node.qvnParts);
  }

  // Lets go of an ArrayBuffer's bytes now rather than at the next garbage
  // collection, where the browser can (ArrayBuffer.prototype.transfer).
  function release(buffer) {
    if (buffer.transfer) buffer.transfer(0);
  }

  function removeAll(FS, path) {
    for (const name of FS.readdir(path)) {
      if (name === '.' || name === '..') continue;
      const full = path + '/' + name;
      if (FS.isDir(FS.stat(full).mode)) {
        removeAll(FS, full);
        FS.rmdir(full);
      } else {
        FS.unlink(full);
      }
    }
  }

  function open(m, file) {
    const FS = m.FS;
    m.ccall('qvn_close', null, [], []);
    FS.chdir('/');
    if (mounted) FS.unmount('/in');
    FS.mount(FS.filesystems.WORKERFS, { files: [file] }, '/in');
    mounted = true;
    FS.chdir('/in');
    removeAll(FS, '/out');
    outputs = [];
    const failed = m.ccall('qvn_open', 'number', ['string'], [file.name]);
    return {
      ok: !failed,
      name: m.ccall('qvn_entry_name', 'string', [], []),
      size: m.ccall('qvn_declared_size', 'number', [], []),
      downloadName: m.ccall('qvn_download_name', 'string', [], []),
      nameProblem: m.ccall('qvn_name_problem', 'string', [], []),
      messages: m.ccall('qvn_messages', 'string', [], []),
    };
  }

  onmessage = async (event) => {
    const m = await ready;
    const request = event.data;
    // The time taken, for the figures: from the file's opening (its header
    // read again, as the command line reads it) to the output's Blob.
    Object.keys(spent).forEach((key) => { spent[key] = 0; });
    const started = performance.now();
    const header = open(m, request.file);
    if (request.type === 'open' || !header.ok) {
      postMessage(Object.assign({ type: 'opened' }, header));
      return;
    }
    const failed = m.ccall('qvn_extract', 'number', ['number', 'string'],
      [modes[request.mode], request.fallback || '']);
    const blob = request.mode === 'check' ? null : collect();
    const seconds = (performance.now() - started) / 1000;
    const result = {
      type: 'done',
      ok: !failed,
      mode: request.mode,
      messages: m.ccall('qvn_messages', 'string', [], []),
      written: m.ccall('qvn_written', 'number', [], []),
      downloadName: m.ccall('qvn_download_name', 'string', [], []),
      blob,
      seconds,
      readingSeconds: spent.reading / 1000,
      keepingSeconds: spent.keeping / 1000,
      reads: spent.reads,
      readBytes: spent.readBytes,
      wasmMemory: m.HEAP8.length,
      sliceSize: m.ccall('qvn_slice_size', 'number', [], []),
    };
    m.ccall('qvn_close', null, [], []);
    removeAll(m.FS, '/out');
    outputs = [];
    postMessage(result);
  };
}
