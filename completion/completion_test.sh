#!/bin/bash
# completion_test.sh SCRIPT
#
# Sources the bash completion SCRIPT and checks what it offers for a table of
# command lines, completed at their end, with bash's default word breaks (so
# the answers after "--method=" are the bare method names, as bash inserts
# them after the "="), and then a few again without "=" among the word
# breaks, where the answers are whole words. File names are completed in a
# scratch directory.
set -u
script=$1
# shellcheck source=/dev/null
source "$script" || { echo "cannot source $script" >&2; exit 1; }

registration=$(complete -p quillet 2>/dev/null) || { echo "$script registers no completion for quillet" >&2; exit 1; }
[[ $registration =~ -F\ ([^ ]+) ]] || { echo "no completion function in: $registration" >&2; exit 1; }
function=${BASH_REMATCH[1]}

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
touch passwords passlist users.txt
mkdir pdir

# Prints the answers for the command line $1, one a line, sorted.
answers() {
    local COMP_LINE=$1 COMP_POINT=${#1} COMP_CWORD COMP_TYPE=9 COMP_KEY=9
    local -a COMP_WORDS COMPREPLY=()
    read -r -a COMP_WORDS <<<"$1"
    [[ $1 == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    "$function" quillet "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | LC_ALL=C sort
}

# command line | the answers, space-separated ("" for none)
cases=(
    'quillet --me|--method='
    'quillet --method=|bcrypt des md5 sha256 sha512 yescrypt'
    'quillet --method=sha|sha256 sha512'
    'quillet --method=x|'
    'quillet --cost=|'
    'quillet --method |bcrypt des md5 sha256 sha512 yescrypt'
    'quillet --method ye|yescrypt'
    'quillet --method sha512 --cost |'
    'quillet --method sha512 p|passlist passwords pdir'
    'quillet --v|--verify --version'
    'quillet --st|--stdin'
    'quillet -|-- --active --base= --batch --changes --check= --cost= --delete --hashed --help --in-place --ldif --ldif-class= --ldif= --list= --lock --method= --print= --quiet --rehash --skip-other --stdin --unlock --verify --version -c'
    'quillet --ldif|--ldif --ldif-class= --ldif='
    'quillet --ldif=pass|passlist passwords'
    'quillet --ldif=passwords --ldif-class=|account person'
    'quillet --ldif=passwords --ldif-class=p|person'
    'quillet --ldif=passwords --base=|'
    'quillet --pr|--print='
    'quillet --print=|'
    'quillet --list=pass|passlist passwords'
    'quillet --check=pass|passlist passwords'
    'quillet --in|--in-place'
    'quillet -c pass|passlist passwords'
    'quillet --method=sha512 -c p|passlist passwords pdir'
    'quillet --batch passwords u|users.txt'
    'quillet -- --me|'
    'quillet -- pa|passlist passwords'
    'quillet --check=passwords |--cost= --method= --quiet'
    'quillet --check=passwords --q|--quiet'
    'quillet --list=passwords |'
    'quillet --list=passwords pa|'
    'quillet --print=alice --s|--stdin'
    'quillet --print=alice --method=sha|sha256 sha512'
)

# The same, with "=" taken out of the word breaks.
whole_word_cases=(
    'quillet --method=|--method=bcrypt --method=des --method=md5 --method=sha256 --method=sha512 --method=yescrypt'
    'quillet --method=sha5|--method=sha512'
    'quillet --me|--method='
    'quillet --list=pass|--list=passlist --list=passwords'
    'quillet --ldif=pass --ldif-class=a|--ldif-class=account'
)

failed=0
check() {
    local line=${1%%|*} want=${1#*|} got
    got=$(answers "$line" | paste -sd ' ')
    if [[ $got != "$want" ]]; then
        echo "FAIL: [$line] completes to [$got], expected [$want]${2:+ ($2)}"
        failed=1
    else
        echo "ok:   [$line] -> [$got]${2:+ ($2)}"
    fi
}
for case in "${cases[@]}"; do
    check "$case"
done
COMP_WORDBREAKS=${COMP_WORDBREAKS//=/}
for case in "${whole_word_cases[@]}"; do
    check "$case" 'no "=" in COMP_WORDBREAKS'
done
exit "$failed"
