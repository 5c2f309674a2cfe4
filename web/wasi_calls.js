// The WebAssembly module's imports, shared by the page and the npm package.

// The few system calls the module's C library may make, for a message on
// its way to a crash; none of them touches a file.
export function systemCalls(memory) {
  const ESPIPE = 70;
  return {
    fd_write(fd, iovs, count, written) {
      const view = new DataView(memory().buffer);
      let total = 0, text = '';
      for (let i = 0; i < count; ++i) {
        const base = view.getUint32(iovs + 8 * i, true), length = view.getUint32(iovs + 8 * i + 4, true);
        text += new TextDecoder().decode(new Uint8Array(memory().buffer, base, length));
        total += length;
      }
      if (text) console.error(text);
      view.setUint32(written, total, true);
      return 0;
    },
    fd_seek() { return ESPIPE; },
    fd_close() { return 0; },
  };
}

// source: the module's bytes, or a URL to fetch them from.
