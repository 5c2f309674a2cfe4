// monocolor for CommonJS: the same module as index.mjs, which it imports
// when load() is called (load is asynchronous either way).
'use strict';

exports.load = async function load(source) {
  const { load: loadModule } = await import('./index.mjs');
  return loadModule(source);
};
