# Sourced by the shell case scripts: their one way to run a case and say how it went. The script sets
# $work (a scratch folder) and failed=0 before, and exits with $failed after its cases.

# expect NAME STATUS TEXT COMMAND...: the command exits with STATUS and prints TEXT (stdout or stderr).
expect() {
    name=$1 status=$2 text=$3
    shift 3
    "$@" >"$work/out" 2>&1
    got=$?
    if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$work/out"; then
        echo "FAIL $name: want status $status and \"$text\", got status $got:"
        sed 's/^/    /' "$work/out"
        failed=1
    else
        echo "ok   $name"
    fi
}
