#!/bin/bash
# Every quoted #include of a project header must name one that the including file's target
# links, directly or through what its links pass on. A header's provider is the target that
# compiles its source beside it; a header without one belongs to its folder's libraries, and
# one in a folder without libraries (test helpers) to anyone.
# Usage: include_check.sh MAP SOURCE_ROOT (MAP written by cmake/IncludeMap.cmake)
set -u
map=$1
root=$2

declare -A folder_of kind_of direct usage owners folder_libs checked closure_memo usage_memo
while read -r tag a b c; do
    case $tag in
        T) folder_of[$a]=$b; kind_of[$a]=$c
           [[ $c == *_LIBRARY ]] && folder_libs[$b]+=" $a" ;;
        L) direct[$a]+=" $b" ;;
        I) usage[$a]+=" $b" ;;
        S) owners[$b]+=" $a" ;;
    esac
done < "$map"

# What a dependent of $1 sees: $1 and what it passes on.
usage_closure() {
    local target=$1
    if [[ -z ${usage_memo[$target]+set} ]]; then
        usage_memo[$target]=" $target"
        local seen=" $target" link next
        for link in ${usage[$target]:-}; do
            usage_closure "$link"
            for next in ${usage_memo[$link]}; do
                [[ $seen == *" $next "* || $seen == *" $next" ]] || seen+=" $next"
            done
        done
        usage_memo[$target]=$seen
    fi
}

# Every target whose headers $1 may include.
target_closure() {
    local target=$1
    if [[ -z ${closure_memo[$target]+set} ]]; then
        local seen=" $target" link next
        local links=${direct[$target]:-}
        [[ ${kind_of[$target]} == INTERFACE_LIBRARY ]] && links=${usage[$target]:-}
        for link in $links; do
            usage_closure "$link"
            for next in ${usage_memo[$link]}; do
                [[ $seen == *" $next "* || $seen == *" $next" ]] || seen+=" $next"
            done
        done
        closure_memo[$target]="$seen "
    fi
}

# The targets that provide header $1; empty when anyone may include it.
providers() {
    local header=$1
    local source=${header%.*}.cpp
    if [[ -n ${owners[$source]:-} ]]; then
        echo "${owners[$source]}"
    elif [[ -n ${owners[$header]:-} ]]; then
        echo "${owners[$header]}"
    else
        echo "${folder_libs[$(dirname "$header")]:-}"
    fi
}

failures=0
# Checks file $1 as compiled for the targets $2 (any one of them suffices).
check_file() {
    local file=$1 targets=$2 target line include provider ok allowed=""
    for target in $targets; do
        target_closure "$target"
        allowed+=${closure_memo[$target]}
    done
    while IFS=: read -r line include; do
        include=${include#*\"}
        include=${include%%\"*}
        [[ -f $root/$include && $include != "$file" ]] || continue
        ok=1
        local given
        given=$(providers "$include")
        if [[ -n $given ]]; then
            ok=0
            for provider in $given; do
                [[ $allowed == *" $provider "* ]] && { ok=1; break; }
            done
        fi
        if ((!ok)); then
            echo "$file:$line: includes $include (from${given}), which${targets} does not link"
            failures=$((failures + 1))
        fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root/$file")
}

for file in "${!owners[@]}"; do
    [[ $file == *.cpp || $file == *.h || $file == *.hpp ]] || continue
    [[ -f $root/$file ]] || continue
    checked[$file]=1
    check_file "$file" "${owners[$file]}"
done
# Headers no target lists: as their providers compile them.
for folder in $(printf '%s\n' "${folder_of[@]}" | sort -u); do
    for path in "$root/$folder"/*.h; do
        [[ -f $path ]] || continue
        file=${path#"$root"/}
        [[ -n ${checked[$file]:-} ]] && continue
        given=$(providers "$file")
        [[ -n $given ]] && check_file "$file" "$given"
    done
done

if ((failures)); then
    echo "$failures include(s) of headers from libraries not linked"
    exit 1
fi
echo "every include names a header of a linked library"
