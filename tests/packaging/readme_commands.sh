#!/usr/bin/env bash
# Runs the README's own commands in the README's order, as someone new
# would after cloning, then checks what they made: the build of what is
# shipped, the install, the two Debian packages and the dissector in tshark.
#
# The commands are read from the README's code blocks, so the README cannot
# drift from what works. Each line that starts as below is run; a kind that
# is no longer there fails the test:
#   bash scripts/run.sh          with --build-only (the build, no window)
#   tshark -r vorlane.pcap ...   on a capture of the workflow
#   cmake --install ...          into a temporary prefix, not the README's
#   cd build/default && cpack    the packages, under the name its comment gives
# Usage: bash tests/packaging/readme_commands.sh (from anywhere; as root on a
# fresh machine, since run.sh installs the Debian packages it needs).
set -euo pipefail
cd "$(dirname "$0")/../.."

fail() { echo "readme: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
# A home of its own for tshark and the install: a dissector that the
# machine's user linked into their Wireshark folder would clash with the
# README's `-X lua_script:` line.
home="$work/home"
mkdir -p "$home"
capture=fuzz/seeds/capture/session.pcap
[ -f "$capture" ] || fail "no capture to read at $capture"

# The README's code lines (indented by four blanks), without a trailing comment.
mapfile -t lines < <(sed -n 's/^    \([^ $].*\)$/\1/p' README.md)

ran_run=0 ran_install=0 ran_cpack=0 ran_dissector=0
deb=
install_log="$work/install.log"
for line in "${lines[@]}"; do
  command=$(sed 's/[[:space:]]\{2,\}#.*$//' <<<"$line")
  case "$command" in
    "bash scripts/run.sh")
      echo "readme: \$ $command --build-only"
      bash scripts/run.sh --build-only
      ran_run=1 ;;
    "tshark -r vorlane.pcap "*)
      (( ran_run )) || fail "the README reads a capture with tshark before its set-up builds anything"
      run=${command/vorlane.pcap/$capture}
      echo "readme: \$ $run"
      out=$(HOME=$home eval "$run" 2>"$work/tshark.err") || { tail -n 5 "$work/tshark.err" >&2; fail "tshark failed: $command"; }
      grep -q ' GIOP 1\.1 Request' <<<"$out" || { echo "$out" >&2; fail "tshark decoded no GIOP: $command"; }
      if [[ "$command" == *lua_script:* ]]; then
        grep -q '\[vorlane: request ' <<<"$out" || { echo "$out" >&2; fail "the dissector decoded nothing: $command"; }
        ran_dissector=1
      fi ;;
    "cmake --install "*)
      (( ran_run )) || fail "the README installs before its set-up builds anything"
      [[ "$command" =~ --prefix\ [^\ ]+ ]] || fail "the install command names no prefix: $command"
      run=$(sed "s|--prefix [^ ]*|--prefix $prefix|" <<<"$command")
      echo "readme: \$ $run"
      HOME=$home eval "$run" >"$install_log" 2>&1 || { cat "$install_log" >&2; fail "the install failed"; }
      grep -v '^-- \(Installing\|Up-to-date\): ' "$install_log" || true
      ran_install=1 ;;
    "cd build/default && cpack "*)
      (( ran_run )) || fail "the README packages before its set-up builds anything"
      deb=$(sed -n 's/^.*#[[:space:]]*\([^[:space:]]*\.deb\).*$/\1/p' <<<"$line")
      [ -n "$deb" ] || fail "the package command's comment names no package file: $line"
      rm -f build/default/*.deb
      echo "readme: \$ $command"
      (eval "$command") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; fail "cpack failed"; }
      ran_cpack=1 ;;
  esac
done
(( ran_run )) || fail "no 'bash scripts/run.sh' in the README"
(( ran_dissector )) || fail "no 'tshark -r vorlane.pcap -X lua_script:...' in the README"
(( ran_install )) || fail "no 'cmake --install' in the README"
(( ran_cpack )) || fail "no 'cd build/default && cpack' in the README"

# --- the install -------------------------------------------------------------
installed() { [ -f "$prefix/$1" ] || fail "install: $1 is missing"; }
icon=share/icons/hicolor/64x64/apps/vorlane.png
for file in bin/vorlane bin/vorlanectl bin/vorlane-sim share/applications/vorlane.desktop "$icon" \
    share/man/man1/vorlane.1.gz share/man/man1/vorlanectl.1.gz share/man/man1/vorlane-sim.1.gz \
    share/bash-completion/completions/vorlanectl share/vorlane/wireshark/vorlane.lua \
    share/doc/vorlane/copyright share/doc/vorlane/changelog.gz \
    share/doc/vorlane-sim/copyright share/doc/vorlane-sim/changelog.gz; do
  installed "$file"
done
# `man vorlanectl` sends the reader to share/doc/vorlane: all of docs/ is there.
while IFS= read -r doc; do installed "share/doc/vorlane/${doc#docs/}"; done < <(find docs -type f)
desktop-file-validate "$prefix/share/applications/vorlane.desktop"
[[ "$(file "$prefix/$icon")" == *', 64 x 64,'* ]] || fail "install: the icon is not 64 x 64"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$prefix/bin/vorlane" --version)
[[ "$version" =~ ^vorlane\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "install: vorlane --version said '$version'"
timeout 30 "$prefix/bin/vorlane-sim" --help >/dev/null
timeout 30 "$prefix/bin/vorlanectl" --version >/dev/null
for page in "$prefix"/share/man/man1/*.gz; do
  # groff warns on standard error about a page that does not format cleanly.
  [ -z "$(gzip -dc "$page" | groff -man -ww -z -Tutf8 2>&1)" ] || fail "install: $page does not format cleanly"
done
bash -c "source '$prefix/share/bash-completion/completions/vorlanectl' && complete -p vorlanectl" >/dev/null

# Under a prefix other than /usr Wireshark does not see the dissector; the
# install said how to link it into the user's folder. Do as it says, then
# tshark (for that user) decodes the bodies with no -X option.
decodes() {  # HOME: whose Lua plugins folder tshark reads
  local fields
  fields=$(HOME=$1 tshark -r "$capture" -d tcp.port==5003,vorlane -T fields -e vorlane.operation 2>/dev/null) || true
  grep -q GetGbePortMode <<<"$fields"
}
decodes "$home" && fail "tshark decoded the bodies before the dissector was linked"
link=$(sed -n 's/^ *\(mkdir -p .* && ln -sf .*\)$/\1/p' "$install_log")
[ -n "$link" ] || fail "install: under $prefix it did not say where to link the dissector"
eval "$link"
decodes "$home" || fail "install: the dissector linked as the install said does not load: $link"
# On request it copies the dissector into that folder instead.
rm -rf "$home/.local"
HOME=$home cmake -DCMAKE_INSTALL_PREFIX="$prefix" -DVORLANE_DISSECTOR_TO_USER=ON \
  -P build/default/tools/dissector/cmake_install.cmake >/dev/null
decodes "$home" || fail "install: VORLANE_DISSECTOR_TO_USER did not put the dissector where tshark loads it"
echo "readme: the install under $prefix holds every file, and $version starts from it"

# --- the packages --------------------------------------------------------------
debs=build/default
[ -f "$debs/$deb" ] || fail "package: no $deb, the file the README names (made: $(cd "$debs" && echo *.deb))"
sim_deb=$(cd "$debs" && echo vorlane-sim_*.deb)
[ -f "$debs/$sim_deb" ] || fail "package: no vorlane-sim package"
field() { dpkg-deb -f "$debs/$1" "$2"; }
for package in "$deb" "$sim_deb"; do
  dpkg-deb -f "$debs/$package" Package Version Depends Recommends Suggests
  echo
done
[[ "$(field "$deb" Depends)" != *omniorb* ]] || fail "package: the console's package depends on omniORB"
[[ "$(field "$sim_deb" Depends)" == *omniorb* ]] || fail "package: vorlane-sim does not depend on omniORB"
[ "$(field "$deb" Suggests)" = "wireshark | tshark, bash-completion" ] || fail "package: Suggests is '$(field "$deb" Suggests)'"
# Each listing read once: grep -q ending a pipe early would kill dpkg-deb
# with SIGPIPE, which pipefail takes for a failure.
contents=$(dpkg-deb -c "$debs/$deb")
sim_contents=$(dpkg-deb -c "$debs/$sim_deb")
for file in usr/bin/vorlane usr/bin/vorlanectl usr/share/man/man1/vorlane.1.gz usr/share/man/man1/vorlanectl.1.gz \
    usr/share/bash-completion/completions/vorlanectl usr/share/doc/vorlane/copyright \
    usr/share/doc/vorlane/changelog.gz usr/share/doc/vorlane/vorlanectl.md; do
  grep -q " \./$file\$" <<<"$contents" || fail "package: $deb lacks $file"
done
grep -q ' \./usr/lib/[^/]*/wireshark/plugins/vorlane\.lua$' <<<"$contents" ||
  fail "package: the dissector is not where Wireshark loads plugins"
grep -q 'vorlane-sim' <<<"$contents" && fail "package: $deb holds the simulator"
for file in usr/bin/vorlane-sim usr/share/man/man1/vorlane-sim.1.gz usr/share/doc/vorlane-sim/copyright \
    usr/share/doc/vorlane-sim/changelog.gz; do
  grep -q " \./$file\$" <<<"$sim_contents" || fail "package: $sim_deb lacks $file"
done
# The packaged (stripped) programs start.
for package in "$deb" "$sim_deb"; do dpkg-deb -x "$debs/$package" "$work/root"; done
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 30 "$work/root/usr/bin/vorlane" --version >/dev/null
timeout 30 "$work/root/usr/bin/vorlanectl" --version >/dev/null
timeout 30 "$work/root/usr/bin/vorlane-sim" --help >/dev/null
echo "readme: $deb and $sim_deb built as the README says"
