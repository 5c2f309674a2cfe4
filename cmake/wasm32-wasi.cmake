# WebAssembly with 128-bit SIMD through Debian's clang, lld, wasi-libc and
# libc++ for wasm32. The modules import nothing a page must provide beyond a
# few WASI calls that web/monocolor.js answers; programs (the tests) run
# under Node.js through tests/web/run_wasm.mjs.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET wasm32-wasi)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_FLAGS_INIT "-msimd128 -fno-exceptions")
set(MONOCOLOR_NO_THREADS ON CACHE BOOL "No threads in the WebAssembly module" FORCE)
set(CMAKE_CROSSCOMPILING_EMULATOR node ${CMAKE_CURRENT_LIST_DIR}/../tests/web/run_wasm.mjs)
