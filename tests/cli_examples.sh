#!/bin/bash
# Runs the command-line examples of the README and of tamsel-cli(1) as a
# reader would type them, on the emulated bench: each --demo command must
# end with status 0 and print the output shown under it (its lines in any
# order, as the rows of a tray end in any order), and each example plan must
# be taken by `apply --demo` as it stands.
#
# Usage: cli_examples.sh TAMSEL_CLI SOURCE_DIR
set -u

cli=$(realpath "$1")
source_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/build-demo/cli"
ln -s "$cli" "$work/bin/tamsel-cli"
ln -s "$cli" "$work/build-demo/cli/tamsel-cli"
export PATH="$work/bin:$PATH"

failures=0
ran=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The code blocks of a file, one line each, a line "@@" between blocks:
# the README's indented blocks and the man page's .EX/.EE blocks, as shown.
blocks() {
    case "$1" in
    *.md)
        awk '
            /^    / { print substr($0, 5); open = 1; next }
            /^$/ { if (open) { print ""; } next }
            { if (open) { print "@@"; open = 0 } }
            END { if (open) print "@@" }' "$1"
        ;;
    *)
        awk '
            /^\.EX/ { open = 1; next }
            /^\.EE/ { open = 0; print "@@"; next }
            open { gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print }' "$1"
        ;;
    esac
}

is_command() {
    case "$1" in
    build-demo/cli/tamsel-cli\ * | tamsel-cli\ * | "cat "* | "sed "*) return 0 ;;
    *) return 1 ;;
    esac
}

# Runs one command of an example and holds its output against what the
# example shows under it.
check() {
    local where=$1 command=$2 shown=$3
    local output status
    output=$(cd "$work" && bash -c "$command" 2>"$work/stderr")
    status=$?
    ran=$((ran + 1))
    if [ "$status" -ne 0 ]; then
        fail "$where: '$command' exited $status: $output $(cat "$work/stderr")"
        return
    fi
    if [ -n "$shown" ] &&
        [ "$(sort <<<"$output")" != "$(sed '/^$/d' <<<"$shown" | sort)" ]; then
        fail "$where: '$command' printed
$output
where the example shows
$shown"
        return
    fi
    echo "ok: $where: $command${shown:+ (output as shown)}"
}

run_block() {
    local where=$1
    shift
    local -a lines=("$@")
    [ ${#lines[@]} -gt 0 ] || return
    # A block that begins with a plan's header is a plan.
    if [[ ${lines[0]} == serial* ]]; then
        printf '%s\n' "${lines[@]}" >"$work/example-plan.csv"
        check "$where (the plan beginning '${lines[0]}')" \
            "tamsel-cli --demo apply example-plan.csv" ""
        return
    fi
    # Only the blocks that try the bench run here; the others need hardware.
    local demo=0 line
    for line in "${lines[@]}"; do
        if is_command "$line" && [[ $line == *tamsel-cli\ --demo* ]]; then
            demo=1
        fi
    done
    [ $demo -eq 1 ] || return
    local command="" shown="" in_output=0
    for line in "${lines[@]}"; do
        if is_command "$line"; then
            [ -z "$command" ] || check "$where" "$command" "$shown"
            command="" shown="" in_output=1
            # A real bridge's command beside the bench's is left to the reader.
            if [[ $line == *tamsel-cli* && $line != *tamsel-cli\ --demo* ]]; then
                in_output=0
                continue
            fi
            command=$line
        elif [ -z "$line" ]; then
            in_output=0
        elif [ $in_output -eq 1 ] && [ -n "$command" ]; then
            shown+="$line"$'\n'
        fi
    done
    [ -z "$command" ] || check "$where" "$command" "$shown"
}

for file in "$source_dir/README.md" "$source_dir/docs/man/"*.1; do
    block=()
    while IFS= read -r line; do
        if [ "$line" = "@@" ]; then
            run_block "$(basename "$file")" "${block[@]}"
            block=()
        else
            block+=("$line")
        fi
    done < <(blocks "$file")
done

if [ $ran -lt 10 ]; then
    fail "only $ran example commands found: the examples' layout changed, so this test no longer reads them"
fi
echo "$ran example commands run, $failures failed"
[ $failures -eq 0 ]
