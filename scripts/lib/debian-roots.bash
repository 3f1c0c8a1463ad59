# Clean Debian roots for scripts/test-debian13 and scripts/try-package (sourced by both).
# A root is made with mmdebstrap from the Debian archive this machine's apt sources name (and its
# security archive, where it has one), kept under $VEYRAKEY_ROOT_CACHE (default
# ~/.cache/veyrakey-roots) keyed by its release, archives and package list, and used through
# throw-away overlays, so that it stays clean. Needs root (mmdebstrap, mounts, chroot).

if [ "$(id -u)" -ne 0 ]; then
  echo "$(basename "$0"): needs root (mmdebstrap, mounts, chroot)" >&2
  exit 2
fi
# What makes the roots is installed here when missing (scripts/setup's list is the build's).
if ! command -v mmdebstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
fi

# The Debian releases a package is built for, by code name and number.
declare -A debian_release_number=([bookworm]=12 [trixie]=13)

# The machine's own Debian archive (and its security archive, where it has one).
apt_source_uris() {
  {
    grep -hs -E '^[[:space:]]*URIs:' /etc/apt/sources.list.d/*.sources | sed -E 's/^[[:space:]]*URIs:[[:space:]]*//' | tr ' ' '\n'
    grep -hs -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list |
      sed -E 's/\[[^]]*\]//' | awk '{print $2}'
  } | sed -E 's#/+$##'
}
debian_mirror=$(apt_source_uris | grep -E '/debian$' | head -n1 || true)
debian_security=$(apt_source_uris | grep -E '/debian-security$' | head -n1 || true)
if [ -z "$debian_mirror" ]; then
  echo "$(basename "$0"): no Debian archive in this machine's apt sources" >&2
  exit 2
fi

root_cache=${VEYRAKEY_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/veyrakey-roots}
mkdir -p "$root_cache"

# make_root NAME RELEASE PACKAGE... prints the cached root's folder, making it first when missing.
# Two runs that want the same root at once take turns: the second finds it made.
make_root() {
  local name=$1 release=$2
  shift 2
  local archives=("deb $debian_mirror $release main" "deb $debian_mirror $release-updates main")
  [ -n "$debian_security" ] && archives+=("deb $debian_security $release-security main")
  local key
  key=$(printf '%s\n' "$release" "${archives[@]}" "$@" | sha256sum | cut -c1-16)
  local root=$root_cache/$name-$release-$key
  local lock
  exec {lock}>"$root_cache/.lock"
  flock "$lock"
  if [ ! -e "$root/.complete" ]; then
    rm -rf --one-file-system "$root" "$root.partial"
    echo "$(basename "$0"): making $root" >&2
    local include
    include=$(IFS=,; echo "$*")
    mmdebstrap --variant=apt --mode=root ${include:+--include="$include"} \
      "$release" "$root.partial" "${archives[@]}" >&2
    touch "$root.partial/.complete"
    mv "$root.partial" "$root"
  fi
  exec {lock}>&-
  echo "$root"
}

# Overlays live in a folder of this run, removed (with every mount under it) when the script ends.
roots_work=$(mktemp -d "${TMPDIR:-/tmp}/veyrakey-roots.XXXXXX")
roots_mounted=()
remove_overlays() {
  local i
  for ((i = ${#roots_mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${roots_mounted[i]}" 2>/dev/null || umount -lR "${roots_mounted[i]}" 2>/dev/null || true
  done
  # Never remove files through a mount that is still there (dev and sys are the machine's own).
  if grep -qF " $roots_work/" /proc/self/mountinfo; then
    echo "$(basename "$0"): mounts left under $roots_work; not removing it" >&2
  else
    rm -rf --one-file-system "$roots_work"
  fi
}
trap remove_overlays EXIT

# overlay NAME ROOT sets $merged to a writable overlay of ROOT with proc, sys and dev bound in,
# and the machine's name servers, so that apt reaches the archive. What is made here keeps a
# system's modes under any umask of the caller: the overlay's / takes its upper folder's mode,
# and ordinary users and apt's _apt user must read it and resolv.conf.
overlay() {
  local top=$roots_work/$1
  mkdir -p "$top/upper" "$top/work" "$top/root"
  chmod 0755 "$top/upper"
  mount -t overlay overlay -o "lowerdir=$2,upperdir=$top/upper,workdir=$top/work" "$top/root"
  roots_mounted+=("$top/root")
  mount -t proc proc "$top/root/proc"
  mount --rbind /sys "$top/root/sys"
  mount --make-rslave "$top/root/sys"
  mount --rbind /dev "$top/root/dev"
  mount --make-rslave "$top/root/dev"
  install -m 0644 /etc/resolv.conf "$top/root/etc/resolv.conf"
  merged=$top/root
}

# in_root [--user] ROOT COMMAND... runs a command in the root with a clean environment (and
# JOBS, SOURCE_DATE_EPOCH and CI, when they are set here: under CI a skipped virtual-key test
# fails), as root, or with --user as an ordinary user (nobody, at home in /tmp).
in_root() {
  local user=() home=/root
  if [ "$1" = --user ]; then
    user=(--userspec=65534:65534 --groups=65534)
    home=/tmp
    shift
  fi
  local root=$1
  shift
  chroot "${user[@]}" "$root" /usr/bin/env -i HOME="$home" LANG=C.UTF-8 TERM="${TERM:-dumb}" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    ${SOURCE_DATE_EPOCH:+SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH"} ${JOBS:+JOBS="$JOBS"} ${CI:+CI="$CI"} "$@"
}
