#!/bin/sh
# A stand-in for the flatpak command in the bridge's tests, with DOSBox Staging
# (io.github.dosbox-staging) installed or not. It copies Debian 12's flatpak 1.16.6 in the
# two commands the bridge gives. Measured with that package's flatpak, the application built
# into a local repository with release data for 0.82.2 and installed for the user:
#   - `flatpak info APP` prints a line "NAME - SUMMARY" between empty lines, then the
#     application's details, one "Label: value" line each with the labels aligned on their
#     colons, and ends with 0; the Version line comes from the release data and is missing
#     without it. The labels are translated for the player's language: the package's Polish
#     catalogue has "Wersja:" for "Version:" (only that label is translated here).
#     An application that is not installed gets "error: APP/*unspecified*/*unspecified* not
#     installed" on standard error and status 1.
#   - `flatpak run [--filesystem=FOLDER]... APP ARGS...` runs the application in its sandbox,
#     where of the host's files only the folders given are there.
#
# The environment tells it what to be:
#   FAKE_FLATPAK_VERSION  unset: the application is not installed; else what its Version
#                         line says, and no Version line at all when empty
#   FAKE_FLATPAK_APP      what `run` starts in the sandbox: the application's own command
#   FAKE_FLATPAK_RECORD   a folder where `run` writes its arguments (flatpak-args) and the
#                         LC_ALL it was given (flatpak-locale)
set -u

app=io.github.dosbox-staging
case ${1:-} in
info)
  if [ "${2:-}" != "$app" ] || [ -z "${FAKE_FLATPAK_VERSION+set}" ]; then
    echo "error: ${2:-}/*unspecified*/*unspecified* not installed" >&2
    exit 1
  fi
  # gettext's choice of language: LC_ALL, else LC_MESSAGES, else LANG.
  language=${LC_ALL:-${LC_MESSAGES:-${LANG:-C}}}
  version_label='     Version:'
  case $language in pl*) version_label='      Wersja:' ;; esac
  printf '\nDOSBox Staging - DOS/x86 emulator focusing on ease of use\n\n'
  printf '          ID: %s\n         Ref: app/%s/x86_64/stable\n' "$app" "$app"
  printf '        Arch: x86_64\n      Branch: stable\n'
  if [ -n "$FAKE_FLATPAK_VERSION" ]; then
    printf '%s %s\n' "$version_label" "$FAKE_FLATPAK_VERSION"
  fi
  printf '     License: GPL-2.0-or-later\n      Origin: flathub\n'
  printf '  Collection: org.flathub.Stable\nInstallation: user\n   Installed: 35.1\302\240MB\n'
  printf '     Runtime: org.freedesktop.Platform/x86_64/24.08\n'
  printf '         Sdk: org.freedesktop.Sdk/x86_64/24.08\n\n'
  printf '      Commit: 5b3e3d0c1f0d\n      Parent: 0a9c4b7e2d11\n'
  printf '     Subject: Update to version 0.80.1 and then %s\n' "${FAKE_FLATPAK_VERSION:-more}"
  printf '        Date: 2025-05-03 10:21:44 +0000\n'
  exit 0
  ;;
run)
  shift
  printf 'run\n' >"${FAKE_FLATPAK_RECORD:?a folder to record in}/flatpak-args"
  printf '%s\n' "$@" >>"$FAKE_FLATPAK_RECORD/flatpak-args"
  printf '%s\n' "${LC_ALL-(unset)}" >"$FAKE_FLATPAK_RECORD/flatpak-locale"
  sandbox=''
  while [ "$#" -gt 0 ]; do
    case $1 in
    --filesystem=*) sandbox=$(/usr/bin/realpath -e -- "${1#--filesystem=}") || exit 1 ;;
    --*)
      echo "fake flatpak: an option the bridge never gives: $1" >&2
      exit 1
      ;;
    *) break ;;
    esac
    shift
  done
  if [ "${1:-}" != "$app" ] || [ -z "${FAKE_FLATPAK_VERSION+set}" ]; then
    echo "error: app/${1:-}/x86_64/master not installed" >&2
    exit 1
  fi
  shift
  # With no folder given, none of the host's files is there; the root never is.
  FAKE_STAGING_SANDBOX=${sandbox:-/nonexistent} exec "${FAKE_FLATPAK_APP:?the application}" "$@"
  ;;
esac
echo "fake flatpak: a command the bridge never gives: $*" >&2
exit 1
