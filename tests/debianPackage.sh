#!/usr/bin/env bash
# The Debian package, built as the README says (cpack -G DEB) into a
# scratch directory, then checked as a rig would receive it: lintian finds
# no error; extracted to a scratch root, every program answers --version
# from there and every manual page renders with man -l; Depends names the
# package of every library that a binary needs, and no other library
# package; with sensor-record, the service unit and the recorder's user come
# along.
#
#   debianPackage.sh BUILD_DIR PROGRAM...
#
# PROGRAM... are the programs that this build installs.
# Exits 77 (skipped) when cpack, dpkg-shlibdeps, file, lintian or man is
# missing, but in CI (CI=true), which must run it.
set -euo pipefail
build=$(cd "$1" && pwd)
shift
expected=("$@")

for needed in cpack dpkg-deb dpkg-shlibdeps file lintian man objdump; do
  if ! command -v "$needed" >/dev/null 2>&1; then
    echo "$needed is missing (Debian packages cmake, dpkg-dev, file, lintian, man-db, binutils)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf -- "$scratch"' EXIT
fail() {
  echo "$*"
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack -G DEB failed"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$scratch/out/sensor-pipeline_${version}_amd64.deb
[ -f "$deb" ] || { ls "$scratch/out"; fail "no sensor-pipeline_${version}_amd64.deb"; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# Lintian's errors fail the test; its other tags are shown.
lintian --tag-display-limit 0 -I "$deb" >"$scratch/lintian.log" 2>&1 || true
grep -v '^running with root privileges' "$scratch/lintian.log" || true
if grep -q '^E: ' "$scratch/lintian.log"; then
  fail "lintian finds errors in the package"
fi

root=$scratch/root
dpkg -x "$deb" "$root"

# Every program answers --version from the scratch root and has its page.
programs=()
for program in "$root"/usr/bin/*; do
  programs+=("${program##*/}")
done
for name in "${expected[@]}"; do
  [ -x "$root/usr/bin/$name" ] || fail "the package lacks /usr/bin/$name"
done
for name in "${programs[@]}"; do
  printed=$("$root/usr/bin/$name" --version) || fail "$name --version failed"
  [[ "$printed" =~ ^$name\ [0-9]+\.[0-9]+$ ]] || fail "$name --version printed: $printed"
  [ -f "$root/usr/share/man/man1/$name.1.gz" ] || fail "the package has no manual page for $name"
done

# Every page renders, with no complaint from man.
pages=("$root"/usr/share/man/man*/*.gz)
[ -f "$root/usr/share/man/man5/recording.conf.5.gz" ] || fail "the package lacks recording.conf(5)"
for page in "${pages[@]}"; do
  text=$(MANWIDTH=80 man -l "$page" 2>"$scratch/man.err") || fail "man -l ${page#"$root"} failed"
  [ ! -s "$scratch/man.err" ] || { cat "$scratch/man.err"; fail "man -l ${page#"$root"} complains"; }
  grep -q 'SEE ALSO' <<<"$text" || fail "${page#"$root"} has no SEE ALSO"
done

# The README as Debian keeps documentation.
for file in copyright changelog.gz README.md.gz; do
  [ -f "$root/usr/share/doc/sensor-pipeline/$file" ] || fail "the package lacks /usr/share/doc/sensor-pipeline/$file"
done

# Depends against what the binaries need: each library named NEEDED belongs
# to a package that Depends names, and each package that Depends names
# provides one of those libraries.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
named=$(tr ',' '\n' <<<"$depends" | sed 's/([^)]*)//; s/|.*//; s/[[:space:]]//g' | sed '/^$/d' | sort -u)
needed=()
for program in "${programs[@]}"; do
  file -b "$root/usr/bin/$program" | grep -q '^ELF' || continue
  while read -r library; do
    needed+=("$library")
  done < <(objdump -p "$root/usr/bin/$program" | awk '$1 == "NEEDED" { print $2 }')
done
[ "${#needed[@]}" -gt 0 ] || fail "no binary of the package needs a library: objdump read nothing"
owners=()
for library in $(printf '%s\n' "${needed[@]}" | sort -u); do
  owner=$(dpkg -S "*/$(uname -m)-linux-gnu/$library" 2>/dev/null | sed 's/:.*//; s/, /\n/g' | sort -u)
  [ -n "$owner" ] || fail "no installed package holds $library"
  grep -qxF -f <(printf '%s\n' "$owner") <<<"$named" || fail "$library (package $owner) is not in Depends"
  while read -r package; do owners+=("$package"); done <<<"$owner"
done
for package in $named; do
  printf '%s\n' "${owners[@]}" | grep -qxF "$package" || fail "Depends names $package, which no binary needs"
done
suggests=$(dpkg-deb -f "$deb" Suggests)
for package in gnuplot python3-mne parallel; do
  grep -qw "$package" <<<"$suggests" || fail "Suggests lacks $package: $suggests"
done

# The service comes with the recorder.
unit=$root/usr/lib/systemd/system/sensor-record@.service
if [ -x "$root/usr/bin/sensor-record" ]; then
  [ -f "$unit" ] || fail "the package has sensor-record but not sensor-record@.service"
  grep -q '^ExecStart=/usr/bin/sensor-record ' "$unit" || fail "the unit does not start /usr/bin/sensor-record"
  grep -q '^EnvironmentFile=-/etc/sensor-pipeline/sensor-record.conf$' "$unit" ||
    fail "the unit does not read /etc/sensor-pipeline/sensor-record.conf"
  [ -f "$root/etc/sensor-pipeline/sensor-record.conf" ] || fail "the package lacks /etc/sensor-pipeline/sensor-record.conf"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/sensor-pipeline/sensor-record.conf ||
    fail "sensor-record.conf is not a conffile"
  grep -q '^u sensor-record ' "$root/usr/lib/sysusers.d/sensor-pipeline.conf" || fail "no sysusers.d entry for sensor-record"
else
  [ ! -e "$unit" ] || fail "the package has the unit but no sensor-record"
  echo "sensor-record is not built: the package has no service"
fi
echo "the package holds ${#programs[@]} programs and ${#pages[@]} manual pages, lintian finds no error"
