#!/usr/bin/env bash
# Builds and runs every test twice: a normal build, then everything under
# AddressSanitizer + UBSan (any sanitizer report fails the test that made it),
# with an install and package check of the normal build and each fuzzer run
# for a few seconds in between.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Each stage's wall time, so a slow step shows in the log.
stage_start=$SECONDS
stage_done() {
  echo "== $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

run_preset() {
  echo "== $1: configure and build"
  cmake --preset "$1" >/dev/null
  cmake --build --preset "$1" -j "$jobs"
  stage_done "$1 build"
  echo "== $1: tests"
  ctest --preset "$1" -j "$jobs" --timeout 300
  stage_done "$1 tests"
}

# The normal build installed into a temporary prefix: the files in place, the
# desktop entry valid, the programs start from there (the console's --version
# without a display); then the Debian package and its dependencies.
check_install() {
  echo "== install: into a temporary prefix"
  install_dir=$(mktemp -d)
  trap 'rm -rf "$install_dir"' EXIT
  cmake --install build/default --prefix "$install_dir" >/dev/null
  local icon=share/icons/hicolor/64x64/apps/vorlane.png
  for file in bin/vorlane bin/vorlane-sim bin/vorlanectl share/applications/vorlane.desktop "$icon" \
      share/man/man1/vorlane.1 share/man/man1/vorlanectl.1 share/man/man1/vorlane-sim.1 \
      share/bash-completion/completions/vorlanectl; do
    [ -f "$install_dir/$file" ] || { echo "install: $file is missing" >&2; return 1; }
  done
  desktop-file-validate "$install_dir/share/applications/vorlane.desktop"
  [[ "$(file "$install_dir/$icon")" == *', 64 x 64,'* ]] || { echo "install: the icon is not 64 x 64" >&2; return 1; }
  local version
  version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$install_dir/bin/vorlane" --version)
  [[ "$version" =~ ^vorlane\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "install: vorlane --version said '$version'" >&2; return 1; }
  timeout 30 "$install_dir/bin/vorlane-sim" --help >/dev/null
  timeout 30 "$install_dir/bin/vorlanectl" --version >/dev/null
  for page in "$install_dir"/share/man/man1/*.1; do
    # groff warns on standard error about a page that does not format cleanly.
    [ -z "$(groff -man -ww -z -Tutf8 "$page" 2>&1)" ] ||
      { echo "install: $page does not format cleanly" >&2; return 1; }
  done
  bash -c "source '$install_dir/share/bash-completion/completions/vorlanectl' && complete -p vorlanectl" >/dev/null
  local decoded
  decoded=$(tshark -r fuzz/seeds/capture/session.pcap -X lua_script:"$install_dir/share/vorlane/wireshark/vorlane.lua" -d tcp.port==5003,vorlane -T fields -e vorlane.operation 2>/dev/null) || true
  grep -q GetGbePortMode <<<"$decoded" || { echo "install: the Wireshark dissector does not load" >&2; return 1; }
  echo "install: $version and vorlane-sim start from $install_dir"

  echo "== install: Debian package"
  rm -f build/default/vorlane_*.deb
  (cd build/default && timeout 300 cpack -G DEB >cpack.log 2>&1) || { cat build/default/cpack.log >&2; return 1; }
  dpkg-deb -f build/default/vorlane_*.deb Package Version Depends Recommends
  # The listing read once: grep -q ending a pipe early would kill dpkg-deb
  # with SIGPIPE, which pipefail takes for a failure.
  local contents
  contents=$(dpkg-deb -c build/default/vorlane_*.deb)
  for file in usr/share/man/man1/vorlanectl.1 usr/share/bash-completion/completions/vorlanectl; do
    grep -q "\./$file" <<<"$contents" || { echo "install: the package lacks $file" >&2; return 1; }
  done
  grep -q ' \./usr/lib/[^/]*/wireshark/plugins/vorlane\.lua$' <<<"$contents" || { echo "package: the dissector is not where Wireshark loads plugins" >&2; return 1; }
  echo
}

stage_done "dependencies"
run_preset default
check_install
stage_done "install and package"
bash scripts/fuzz.sh "${FUZZ_SECONDS:-5}"  # each target a few seconds
stage_done "fuzz"
# Last, so the closing summary is the sanitized suite's.
run_preset asan
echo "== all: $SECONDS s"
