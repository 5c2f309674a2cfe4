# Sourced by the benchmarks that time the library from a program of their
# own, built as its users build it (add_subdirectory of this checkout, the
# native preset's build type):
#   standalone_build WORK SOURCE LIBRARY...
# writes WORK/CMakeLists.txt for SOURCE (with bench/ and imageio/ on its
# include path), builds it in WORK/build and sets $standalone to the program.
standalone_build() {
  local work=$1 source=$2 name
  shift 2
  name=$(basename "$source" .cpp)
  cat >"$work/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project($name LANGUAGES CXX)
set(CMAKE_CXX_STANDARD 20)
add_subdirectory($PWD monocolor EXCLUDE_FROM_ALL)
add_executable($name $source)
target_include_directories($name PRIVATE $PWD/bench $PWD/imageio)
target_link_libraries($name PRIVATE $*)
CMAKE
  cmake -S "$work" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DMONOCOLOR_BUILD_TESTS=OFF >/dev/null
  cmake --build "$work/build" --parallel "$(nproc)" --target "$name" >/dev/null
  standalone=$work/build/$name
}
