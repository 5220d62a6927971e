# Sourced by the build scripts: the one configure line, so every build folder is made alike.
#   configure_build DIR [cmake arguments...]   e.g. configure_build build-asan -DDORVANE_SANITIZE=ON
# The build type is RelWithDebInfo unless the arguments name another.
configure_build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}
