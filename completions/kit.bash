# SPDX-License-Identifier: LGPL-2.1-or-later
# Bash completion for the kit's tools: their commands and options. One script serves every
# tool; it is installed under each tool's name, where bash-completion's on-demand loader
# looks, and also works when sourced directly.

# _kit_reply WORDS [CUR]: offers those of WORDS that start with CUR (default: the word being
# completed). _kit_reply_files and _kit_reply_dirs [CUR] offer file and directory names.
_kit_reply() {
  COMPREPLY=($(compgen -W "$1" -- "${2-${COMP_WORDS[COMP_CWORD]}}"))
}
_kit_reply_files() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -f -- "${1-${COMP_WORDS[COMP_CWORD]}}"))
}
_kit_reply_dirs() {
  local IFS=$'\n'
  COMPREPLY=($(compgen -d -- "${1-${COMP_WORDS[COMP_CWORD]}}"))
}

_kit_flagvine() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
  --variable | --define-variable | --prefix-variable | --atleast-version | --exact-version | \
    --max-version | --atleast-flagvine-version)
    COMPREPLY=()
    return
    ;;
  esac
  if [[ $cur == -* ]]; then
    _kit_reply "--version --modversion --atleast-flagvine-version --libs --static
--short-errors --libs-only-l --libs-only-other --libs-only-L --cflags --cflags-only-I
--cflags-only-other --variable --define-variable --exists --print-variables --uninstalled
--atleast-version --exact-version --max-version --list-all --debug --print-errors
--silence-errors --errors-to-stdout --print-provides --print-requires --print-requires-private
--validate --define-prefix --dont-define-prefix --prefix-variable --msvc-syntax --help"
  else
    # The packages this flagvine knows, as it lists them.
    _kit_reply "$("${COMP_WORDS[0]}" --list-all 2>/dev/null | cut -d' ' -f1)"
  fi
}

_kit_prefcast() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  if [[ $prev == --targetdir ]]; then
    _kit_reply_dirs
  elif [[ $cur == -* ]]; then
    _kit_reply "--help --version --targetdir --strict --dry-run --allow-any-name"
  else
    _kit_reply_dirs
  fi
}

_kit_kitpress() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
  --sourcedir) _kit_reply_dirs ;;
  --target | --dependency-file) _kit_reply_files ;;
  -C | --compiler) _kit_reply "gcc clang msvc" ;;
  --c-name) COMPREPLY=() ;;
  *)
    if [[ $cur == -* ]]; then
      _kit_reply "--help --version --target --sourcedir --generate --generate-header
--generate-source --generate-dependencies --dependency-file --generate-phony-targets
--manual-register --internal --external-data --c-name --compiler"
    else
      _kit_reply_files
    fi
    ;;
  esac
}

_kit_blobkit() {
  local first=1
  [[ ${COMP_WORDS[1]} == --section ]] && first=3
  if ((COMP_CWORD == 1)); then
    _kit_reply "--section help sections list details extract"
  elif ((COMP_CWORD == 2 && first == 3)); then
    COMPREPLY=() # the section's name
  elif ((COMP_CWORD == first)); then
    _kit_reply "help sections list details extract"
  elif [[ ${COMP_WORDS[first]} == help ]]; then
    ((COMP_CWORD == first + 1)) && _kit_reply "help sections list details extract"
  elif ((COMP_CWORD == first + 1)); then
    _kit_reply_files
  else
    COMPREPLY=() # a resource path
  fi
}

_kit_markprobe() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
  --output | --dtdvalid | --relaxng | --schema | --schematron) _kit_reply_files ;;
  --path) _kit_reply_dirs ;;
  --encode | --pattern | --xpath | --maxmem | --max-ampl | --dtdvalidfpi) COMPREPLY=() ;;
  *)
    if [[ $cur == -* ]]; then
      _kit_reply "--auto --c14n --c14n11 --catalogs --compress --copy --debug --debugent
--dropdtd --dtdattr --dtdvalid --dtdvalidfpi --encode --exc-c14n --format --html --htmlout
--huge --insert --load-trace --loaddtd --max-ampl --maxmem --noblanks --nocatalogs
--nocdata --nocompact --nodefdtd --nodict --noenc --noent --nofixup-base-uris --nonet --noout
--nowarning --nowrap --noxincludenode --nsclean --oldxml10 --output --path --pattern
--pedantic --postvalid --pretty --push --quiet --recover --relaxng --repeat --sax --sax1
--schema --schematron --shell --stream --testIO --timing --valid --version --walker
--xinclude --xmlout --xpath"
    else
      _kit_reply_files
    fi
    ;;
  esac
}

_kit_vektoc() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  case $prev in
  -o | --output | --include) _kit_reply_files ;;
  -t | --target) _kit_reply "sse c" ;;
  --compat | --decorator | --init-function) COMPREPLY=() ;;
  *)
    if [[ $cur == -* ]]; then
      _kit_reply "--implementation --header --test --assembly --binary --parse-only --output
--include --target --inline --no-inline --internal --no-internal --init-function --decorator
--compat --lazy-init --no-backup --verbose --help --version"
    else
      _kit_reply_files
    fi
    ;;
  esac
}

# vektocheck knows only --help; any other word is the kernel file to test.
_kit_vektocheck() {
  if [[ ${COMP_WORDS[COMP_CWORD]} == -* ]]; then
    _kit_reply "--help"
  else
    _kit_reply_files
  fi
}

_kit_weftlens() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # bash splits "--sort=na" into "--sort", "=" and "na".
  [[ $prev == = ]] && prev=${COMP_WORDS[COMP_CWORD - 2]}
  [[ $cur == = ]] && cur=""
  case $prev in
  --sort) _kit_reply "name none" "$cur" ;;
  --mwf-plugin-path) _kit_reply_dirs "$cur" ;;
  --mwf-plugin-load) _kit_reply_files "$cur" ;;
  -t | --types | --atleast-version | --mwf-debug-level | --mwf-debug) COMPREPLY=() ;;
  *)
    if [[ $cur == -* ]]; then
      _kit_reply "--help --help-all --help-mwf --print-all --print-blacklist
--print-plugin-auto-install-info --plugin --types --exists --atleast-version --uri-handlers
--no-colors --sort --color --version --mwf-debug-level --mwf-debug --mwf-plugin-path
--mwf-plugin-load --mwf-disable-registry-cache"
    else
      # The plugins and features this weftlens lists ("plugin:  feature: ...").
      _kit_reply "$("${COMP_WORDS[0]}" --no-colors 2>/dev/null |
        sed -n 's/^\([^ :]*\): *\([^ :]*\).*/\1 \2/p' | tr ' ' '\n' | sort -u)"
    fi
    ;;
  esac
}

complete -F _kit_flagvine flagvine
complete -F _kit_prefcast prefcast
complete -F _kit_kitpress kitpress
complete -F _kit_blobkit blobkit
complete -F _kit_markprobe markprobe
complete -F _kit_vektoc vektoc
complete -F _kit_vektocheck vektocheck
complete -F _kit_weftlens weftlens
