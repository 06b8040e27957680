#!/usr/bin/env bash
# Installs every Debian package that Postwarden's build, the program and its tests need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-qpa-plugins qcoro-qt6-dev
  libsodium-dev libc-ares-dev libsqlite3-dev libgl-dev
  # OAuth2 sign-in in the browser, and the desktop's secret service for its refresh token
  qt6-networkauth-dev qtkeychain-qt6-dev
  # run and test peers
  dovecot-pop3d fetchmail swaks msmtp python3 python3-aiosmtpd dnsmasq-base xvfb xauth xdotool x11-apps iproute2 libcap2-bin
  # the local authorization server the OAuth2 tests start
  python3-oauthlib
  # a secret service of the tests' own for the refresh token: a private bus and gnome-keyring
  dbus-daemon gnome-keyring libsecret-tools
  procps psmisc
  # a system tray for the desktop tests, and mail clients tried against the local servers
  trayer getmail6 mpop msmtp neomutt
  # the terminal neomutt collects mail in, in the mail clients test
  tmux
  # packaging
  dpkg-dev file desktop-file-utils
  # TLS: the system's trust store, and the tool the TLS tests make their certificates with
  openssl ca-certificates
  # benchmarks
  bogofilter spamassassin spamc spamd
  # plain English text that is not mail, for pruning the word lists (scripts/build_word_lists.py)
  fortunes doc-debian debian-reference-en gnu-standards manpages wamerican
  dict-gcide debian-handbook perl-doc python3-doc wordnet-base
)

if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
else
  sudo=""
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  # Services are started by the tests themselves, never by the package scripts.
  printf '#!/bin/sh\nexit 101\n' | $sudo tee /usr/sbin/policy-rc.d >/dev/null
  $sudo chmod +x /usr/sbin/policy-rc.d
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  $sudo rm -f /usr/sbin/policy-rc.d
fi
