#!/bin/sh
# Fails when a library of the suite or a program carries a stand-in: a weak definition
# outside a COMDAT group (inline functions and templates live in groups), which could win
# over the real function at link time and leave a feature dead. Only the store's test
# doubles (libvt_document_standalone.a) may have them, and no program may link one.
# usage: check_stand_ins.sh <build dir> <program>...
set -eu
build=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
weak_plain() {
    objdump -t "$1" | awk '$2 == "w" && $4 ~ /^\.(text|data|bss|rodata)$/ { print $NF }'
}
status=0
for a in $(find "$build" -name 'libvt_*.a' | sort); do
    weak_plain "$a" | sort -u >"$tmp/lib"
    case "$a" in
    *_standalone.a) cat "$tmp/lib" >>"$tmp/doubles" ;;
    *)
        if [ -s "$tmp/lib" ]; then
            echo "stand-ins in $a:"
            c++filt <"$tmp/lib" | sed 's/^/  /'
            status=1
        fi
        ;;
    esac
done
# Object libraries (the windows linked into every program of the shell) have no archive.
# Objects left in the build tree by a source since deleted are passed over.
source=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")
for d in $(find "$build" -type d -name 'vt_*.dir' | sort); do
    name=$(basename "$d" .dir)
    [ -n "$(find "$build" -name "lib$name.a" -print -quit)" ] && continue
    module=${d#"$build"/}
    module=${module%/CMakeFiles/*}
    for o in $(find "$d" -name '*.o' | sort); do
        src=${o#"$d"/}
        [ -z "$source" ] || [ -f "$source/$module/${src%.o}" ] || continue
        weak_plain "$o"
    done | sort -u >"$tmp/lib"
    if [ -s "$tmp/lib" ]; then
        echo "stand-ins in $name:"
        c++filt <"$tmp/lib" | sed 's/^/  /'
        status=1
    fi
done
touch "$tmp/doubles"
sort -u "$tmp/doubles" -o "$tmp/doubles"
for p in "$@"; do
    nm "$p" | awk '$2 == "W" || $2 == "V" { print $3 }' | sort -u | comm -12 - "$tmp/doubles" >"$tmp/found"
    if [ -s "$tmp/found" ]; then
        echo "test doubles linked into $p:"
        c++filt <"$tmp/found" | sed 's/^/  /'
        status=1
    fi
done
[ "$status" = 0 ] && echo "no stand-ins in the libraries or in $# programs"
exit $status
