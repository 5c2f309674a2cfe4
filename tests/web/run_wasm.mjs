// Runs a WebAssembly test program under Node.js: node run_wasm.mjs prog.wasm
// [args]. The program sees its arguments and a standard output and error;
// it has no files, so GoogleTest's own file handling finds none. Node's own
// WASI asks for a flag on some releases and not on others; these few calls
// are all the tests make.
import { readFileSync } from 'node:fs';
import { writeSync } from 'node:fs';

const [program, ...args] = process.argv.slice(2);
if (!program) {
  console.error('usage: node run_wasm.mjs PROGRAM.wasm [ARGUMENT...]');
  process.exit(2);
}

const EBADF = 8, ENOSYS = 52, ESPIPE = 70;
const argv = [program, ...args].map((a) => new TextEncoder().encode(a + '\0'));
let memory;
const view = () => new DataView(memory.buffer);
const bytes = () => new Uint8Array(memory.buffer);

class Exit {
  constructor(code) { this.code = code; }
}

const wasi = {
  args_sizes_get(count, size) {
    view().setUint32(count, argv.length, true);
    view().setUint32(size, argv.reduce((n, a) => n + a.length, 0), true);
    return 0;
  },
  args_get(pointers, buffer) {
    for (const [i, a] of argv.entries()) {
      view().setUint32(pointers + 4 * i, buffer, true);
      bytes().set(a, buffer);
      buffer += a.length;
    }
    return 0;
  },
  environ_sizes_get(count, size) {
    view().setUint32(count, 0, true);
    view().setUint32(size, 0, true);
    return 0;
  },
  environ_get() { return 0; },
  clock_time_get(id, precision, time) {
    view().setBigUint64(time, process.hrtime.bigint(), true);
    return 0;
  },
  fd_write(fd, iovs, count, written) {
    if (fd !== 1 && fd !== 2) return EBADF;
    let total = 0;
    for (let i = 0; i < count; ++i) {
      const base = view().getUint32(iovs + 8 * i, true);
      const length = view().getUint32(iovs + 8 * i + 4, true);
      writeSync(fd, bytes().subarray(base, base + length));
      total += length;
    }
    view().setUint32(written, total, true);
    return 0;
  },
  fd_fdstat_get(fd, stat) {
    if (fd > 2) return EBADF;
    new Uint8Array(memory.buffer, stat, 24).fill(0);
    view().setUint8(stat, 2);  // a character device
    return 0;
  },
  fd_read(fd, iovs, count, read) {
    view().setUint32(read, 0, true);
    return fd === 0 ? 0 : EBADF;
  },
  fd_seek() { return ESPIPE; },
  fd_close() { return 0; },
  fd_fdstat_set_flags() { return ENOSYS; },
  fd_prestat_get() { return EBADF; },  // no directories given
  fd_prestat_dir_name() { return EBADF; },
  proc_exit(code) { throw new Exit(code); },
};
const other = new Proxy({}, { get: () => () => ENOSYS });

const module = new WebAssembly.Module(readFileSync(program));
const instance = new WebAssembly.Instance(module, {
  wasi_snapshot_preview1: new Proxy(wasi, { get: (w, name) => w[name] ?? other[name] }),
});
memory = instance.exports.memory;
try {
  instance.exports._start();
  process.exitCode = 0;
} catch (e) {
  if (!(e instanceof Exit)) throw e;
  process.exitCode = e.code;
}
