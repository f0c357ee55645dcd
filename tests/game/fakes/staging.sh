#!/bin/sh
# A stand-in for DOSBox Staging in the bridge's tests. A fake is only as good as its
# likeness, so this one refuses what the real releases refuse, in their words, and runs the
# [autoexec] it is given far enough to show that the game would have started.
#
# It copies three releases, 0.81.2, 0.82.2 and 0.83.0-rc1, in the points the launcher relies
# on. The facts were measured from outside against those releases built from their upstream
# sources, each given the launcher's configuration:
#   - --version: the first line of standard output is the one in the table below.
#   - --conf FILE: the path is resolved with std::filesystem::canonical, which fails for what
#     /dev/fd/N leads to when N is a memory file ("/memfd:NAME (deleted)") or a pipe
#     ("pipe:[INODE]"). Then the release logs "CONFIG: Can't open custom config file 'FILE'"
#     and runs its default configuration: no [autoexec], a bare Z:\> prompt, until the
#     player closes the window. Given a regular file, every release reads it.
#   - A key it does not know: "CONFIG: Invalid option 'NAME'", and the key has no effect.
#     Of the launcher's names as written, 0.81.2 refuses window_size, shader and cpu_cycles,
#     0.82.2 window_size and shader, 0.83.0-rc1 none. The older names windowresolution,
#     glshader (0.81, 0.82) and cycles (0.81) are the ones they read in their place.
#   - 0.82.2 refuses an exit that comes within 1.5 s of its start ("Preventing an early
#     'exit' call from terminating.") and stays at the prompt.
# Every key outside the launcher's own counts here as unknown, which is stricter than the
# real releases. The lines the releases log go to standard error, as theirs do.
#
# The environment tells it what to be:
#   FAKE_STAGING_RELEASE  0.81.2, 0.82.2 or 0.83.0-rc1
#   FAKE_STAGING_RECORD   a folder where it writes down what reached it:
#                           staging-name, staging-args  how it was started
#                           staging-conf-path           the configuration's canonical path
#                           staging.conf                the configuration as it read it
#                           staging-keys                the keys it took, "[sdl] fullscreen ..."
#                           staging-dos                 the DOS commands it ran, and how
#                           staging-exit-ms             when the exit came, after its start
#   FAKE_STAGING_NAME     the name it was found by (default: $0)
#   FAKE_STAGING_SANDBOX  set by the fake flatpak: only files below this folder are there
#   FAKE_HALL_SECONDS     how long a program the [autoexec] starts runs (default 0), as the
#                         player stays in the Hall before leaving it
set -u

release=${FAKE_STAGING_RELEASE:?the release to copy}
record=${FAKE_STAGING_RECORD:?a folder to record in}
case $release in
0.81.2)
  answer='dosbox-staging, version 0.81.2'
  known='sdl.fullscreen sdl.windowresolution render.aspect render.integer_scaling
    render.glshader dosbox.machine dosbox.memsize cpu.core cpu.cputype cpu.cycles
    mouse.mouse_capture serial.serial1 dos.xms dos.ems dos.umb'
  ;;
0.82.2)
  answer='dosbox-staging, version 0.82.2 (f8c24)'
  known='sdl.fullscreen sdl.windowresolution render.aspect render.integer_scaling
    render.glshader dosbox.machine dosbox.memsize cpu.core cpu.cputype cpu.cpu_cycles
    mouse.mouse_capture serial.serial1 dos.xms dos.ems dos.umb'
  ;;
0.83.0-rc1)
  answer='dosbox-staging, version 0.83.0-RC1 (81835)'
  known='sdl.fullscreen sdl.window_size render.aspect render.integer_scaling render.shader
    dosbox.machine dosbox.memsize cpu.core cpu.cputype cpu.cpu_cycles mouse.mouse_capture
    serial.serial1 dos.xms dos.ems dos.umb'
  ;;
*)
  echo "fake staging: no release $release to copy" >&2
  exit 2
  ;;
esac
# Only the first line is copied; the rest stands for the licence text that follows it.
if [ "$#" -eq 1 ] && [ "$1" = --version ]; then
  printf '%s\n\nCopyright (C) The DOSBox Staging Team.\n' "$answer"
  exit 0
fi

started_ms=$(($(/bin/date +%s%N) / 1000000))
printf '%s\n' "${FAKE_STAGING_NAME:-$0}" >"$record/staging-name"
printf '%s\n' "$@" >"$record/staging-args"
: >"$record/staging-dos"

conf=''
while [ "$#" -gt 0 ]; do
  case $1 in
  --noprimaryconf | --nolocalconf) shift ;;
  --conf | --set)
    if [ "$#" -lt 2 ]; then
      echo "fake staging: $1 without a value" >&2
      exit 2
    fi
    if [ "$1" = --conf ]; then conf=$2; fi
    shift 2
    ;;
  *)
    echo "fake staging: an argument the launcher never gives: $1" >&2
    exit 2
    ;;
  esac
done

lower() { printf '%s' "$1" | /usr/bin/tr '[:upper:]' '[:lower:]'; }
trimmed() {
  set -- "${1#"${1%%[![:space:]]*}"}"
  printf '%s' "${1%"${1##*[![:space:]]}"}"
}
dos() { printf '%s\n' "$1" >>"$record/staging-dos"; }

# The prompt it stays at until the player closes the window; here the player closes it at
# once, and the emulator ends with 0 as it does then.
stay_at_prompt() {
  dos "$(prompt)"
  dos "(stays at the prompt until the window is closed)"
  exit 0
}

# What std::filesystem::canonical gives, which realpath -e copies: every link followed, and
# a failure for a link whose target does not exist. In the Flatpak's sandbox only what lies
# below the folder it was given is there.
canonical() {
  found=$(/usr/bin/realpath -e -- "$1" 2>/dev/null) || return 1
  if [ -n "${FAKE_STAGING_SANDBOX:-}" ]; then
    case $found in "$FAKE_STAGING_SANDBOX" | "$FAKE_STAGING_SANDBOX"/*) ;; *) return 1 ;; esac
  fi
  printf '%s' "$found"
}
resolved=''
if [ -n "$conf" ]; then resolved=$(canonical "$conf") || resolved=''; fi
drive=Z
folder=''
# A backslash as tr reads one.
backslash=$(printf '\134\134')
prompt() { printf '%s:\\%s>' "$drive" "$(printf '%s' "$folder" | /usr/bin/tr / "$backslash")"; }
if [ -z "$resolved" ] || [ ! -f "$resolved" ]; then
  echo "CONFIG: Can't open custom config file '$conf'" >&2
  stay_at_prompt
fi
printf '%s\n' "$resolved" >"$record/staging-conf-path"
/bin/cat -- "$resolved" >"$record/staging.conf"

cr=$(printf '\r')
section=''
keys=''
autoexec=''
newline='
'
while IFS= read -r line || [ -n "$line" ]; do
  line=${line%"$cr"}
  text=$(trimmed "$line")
  case $text in
  \[*\])
    section=$(lower "$(trimmed "${text#[}")")
    section=$(trimmed "${section%]}")
    if [ "$section" != autoexec ]; then keys="$keys${keys:+ }[$section]"; fi
    continue
    ;;
  esac
  if [ "$section" = autoexec ]; then
    autoexec="$autoexec$line$newline"
    continue
  fi
  case $text in '' | '#'* | ';'*) continue ;; esac
  case $text in *=*) ;; *) continue ;; esac
  key=$(trimmed "${text%%=*}")
  case " $(printf '%s' "$known" | /usr/bin/tr -s '[:space:]' ' ') " in
  *" $section.$(lower "$key") "*) keys="$keys $(lower "$key")" ;;
  *) echo "CONFIG: Invalid option '$key'" >&2 ;;
  esac
done <"$resolved"
printf '%s\n' "$keys" >"$record/staging-keys"

# The [autoexec], as far as the launcher's needs it: drives mounted from host folders, a
# change of drive and folder, echo into a file, a program or batch file run, exit.
here() {
  if [ "$drive" = Z ]; then return 1; fi
  root=""
  eval "root=\$mounted_$drive"
  printf '%s' "$root${folder:+/$folder}"
}
while IFS= read -r line; do
  command=$(trimmed "$line")
  case $command in '' | @*) continue ;; esac
  dos "$(prompt)$command"
  word=$(lower "${command%%[[:space:]]*}")
  rest=$(trimmed "${command#"${command%%[[:space:]]*}"}")
  case $word in
  mount)
    letter=$(printf '%s' "${rest%%[[:space:]]*}" | /usr/bin/tr '[:lower:]' '[:upper:]')
    path=$(trimmed "${rest#?}")
    path=${path#\"}
    path=${path%\"}
    case $path in /*) ;; *) path="$PWD/$path" ;; esac
    case $letter in [A-Y]) ;; *)
      dos "(no drive letter)"
      continue
      ;;
    esac
    if canonical "$path" >/dev/null && [ -d "$path" ]; then
      eval "mounted_$letter=\$path"
      dos "(drive $letter is the folder $path)"
    else
      dos "(no folder $path: nothing mounted)"
    fi
    ;;
  [a-y]:)
    letter=$(printf '%s' "${word%:}" | /usr/bin/tr '[:lower:]' '[:upper:]')
    if eval "[ -n \"\${mounted_$letter:-}\" ]"; then
      drive=$letter
      folder=''
    else
      dos "(no drive $letter)"
    fi
    ;;
  cd)
    target=$(printf '%s' "$rest" | /usr/bin/tr "$backslash" /)
    case $target in /*) next=${target#/} ;; *) next=${folder:+$folder/}$target ;; esac
    if [ "$drive" != Z ] && eval "[ -d \"\$mounted_$drive/\$next\" ]"; then
      folder=$next
    else
      dos "(no folder $rest)"
    fi
    ;;
  echo)
    case $rest in
    *'>'*)
      if host=$(here); then
        printf '%s\r\n' "$(trimmed "${rest%%>*}")" >"$host/$(trimmed "${rest#*>}")"
      else
        dos "(drive Z cannot be written)"
      fi
      ;;
    esac
    ;;
  exit)
    after_ms=$(($(/bin/date +%s%N) / 1000000 - started_ms))
    printf '%s\n' "$after_ms" >"$record/staging-exit-ms"
    if [ "$release" = 0.82.2 ] && [ "$after_ms" -lt 1500 ]; then
      echo "Preventing an early 'exit' call from terminating." >&2
      stay_at_prompt
    fi
    dos "(ended)"
    exit 0
    ;;
  *)
    if [ "$word" = call ]; then
      word=$(lower "${rest%%[[:space:]]*}")
    fi
    upper=$(printf '%s' "$word" | /usr/bin/tr '[:lower:]' '[:upper:]')
    ran=''
    if host=$(here); then
      for program in "$host/$upper.COM" "$host/$upper.EXE" "$host/$upper.BAT"; do
        if [ -f "$program" ]; then
          ran=$program
          break
        fi
      done
    fi
    if [ -z "$ran" ]; then
      dos "(no program $upper here)"
      continue
    fi
    dos "(ran $ran)"
    /bin/sleep "${FAKE_HALL_SECONDS:-0}"
    ;;
  esac
done <<END
$autoexec
END
# The [autoexec] ran out without an exit: the prompt stays.
stay_at_prompt
