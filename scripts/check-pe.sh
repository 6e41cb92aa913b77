#!/usr/bin/env bash
# Checks Windows plug-in files (.sem) as a 32-bit or 64-bit Windows host will meet them:
#   - machine and format: PE32 for i386, or PE32+ for x86-64, marked as a DLL;
#   - exports: exactly getModuleProperties and makeModule, under those plain names;
#   - DllMain: defined in the file (the runtime's entry point calls it with the instance handle);
#   - imports: system libraries only, so the C and C++ runtimes are inside the file;
#   - i386 only: every entry point that the host calls as a plain function is cdecl. For the processing
#     functions (sub_process_*, process_idle), the event entry (private_HandleEvent), both
#     dispatchEffectClass entries and the two exports, the disassembly must show (a) no `ret $n`
#     (the callee leaves the arguments to the caller; thiscall and stdcall pop them) and (b) no read of
#     ECX on the fall-through path from the entry before ECX is written (thiscall passes the object in
#     ECX; cdecl passes it on the stack, where the code must fetch it). A function that ends in a jump
#     to another (a tail call) returns through that one. Needs the file's COFF symbol table (not
#     stripped).
# Each failure names what was found and how to mend it.
#
# Usage: scripts/check-pe.sh --machine i386|x86-64 FILE.sem...
# Prints one line per check; exits 1 if any check failed.
set -euo pipefail

machine=""
files=()
while (($#)); do
    case "$1" in
        --machine) machine="$2"; shift 2 ;;
        -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
        *) files+=("$1"); shift ;;
    esac
done
case "$machine" in
    i386) triple=i686-w64-mingw32; format=pei-i386; magic="010b"; dllmain="_DllMain@12" ;;
    x86-64) triple=x86_64-w64-mingw32; format=pei-x86-64; magic="020b"; dllmain="DllMain" ;;
    *) echo "check-pe.sh: --machine i386 or --machine x86-64 is required" >&2; exit 2 ;;
esac
((${#files[@]})) || { echo "check-pe.sh: no files given" >&2; exit 2; }

objdump=$(command -v "$triple-objdump" || command -v objdump)
cxxfilt=$(command -v "$triple-c++filt" || command -v c++filt)

# Libraries that every Windows installation has. msvcrt.dll is the system's own C runtime; the
# mingw-w64 startup code and the C++ runtime are linked into the file.
allowed_imports='^(kernel32|user32|gdi32|advapi32|msvcrt|ntdll|shell32|ole32|oleaut32|ws2_32)\.dll$|^api-ms-win-'

failures=0
pass() { printf '  ok    %s\n' "$1"; }
fail() { printf '  FAIL  %s\n' "$1"; failures=$((failures + 1)); }

# Reads objdump -d of one function on stdin; prints "ok", or the reason it is not cdecl. A function
# without a return whose last instruction is an unconditional jump ends in a tail call: the function
# jumped to returns for it, with the caller's stack as it found it.
cdecl_verdict() {
    awk '
        function reads_ecx(operands) { return operands ~ /%(ecx|cx|cl|ch)/ }
        /^[[:space:]]*[0-9a-f]+:\t/ {
            line = $0
            sub(/^[[:space:]]*[0-9a-f]+:\t/, "", line)
            sub(/[[:space:]]+#.*$/, "", line)
            n = split(line, parts, /[[:space:]]+/)
            mnemonic = parts[1]
            operands = (n > 1) ? substr(line, length(mnemonic) + 2) : ""
            gsub(/[[:space:]]/, "", operands)
            # Alignment padding after the last instruction does not count as one.
            padding = mnemonic ~ /^(nop|int3|xchg|data16|cs)/ || (mnemonic ~ /^lea/ && operands ~ /^0x0\(/)
            if (!padding) last_mnemonic = mnemonic
            if (mnemonic == "ret" || mnemonic == "retl" || mnemonic == "lret") {
                returns++
                if (operands != "") { print "callee pops its arguments (" mnemonic " " operands "), as thiscall and stdcall do"; bad = 1; exit }
                entry_done = 1
                next
            }
            if (entry_done) next
            # The fall-through path from the entry: conditional jumps continue it, an unconditional
            # jump or a call ends it (a call leaves ECX undefined).
            if (mnemonic ~ /^(jmp|call|loop)/) {
                if (operands ~ /%ecx/ && !ecx_written) { print "reads ECX before writing it (" line "), where thiscall passes the object"; bad = 1; exit }
                entry_done = 1
                next
            }
            if (mnemonic ~ /^j/) next
            if (ecx_written) next
            # The destination is the last operand (AT&T); it is written without being read only by
            # moves, loads of an address, condition sets, pops, and a register cleared with itself.
            count = split(operands, ops, /,/)
            last = ops[count]
            if (mnemonic ~ /^(xor|xorl|sub|subl)$/ && operands == "%ecx,%ecx") { ecx_written = 1; next }
            if (last ~ /^%(ecx|cx|cl)$/ && mnemonic ~ /^(mov[a-z]*|lea[lw]?|set[a-z]+|pop[lw]?)$/) {
                source = substr(operands, 1, length(operands) - length(last) - 1)
                if (reads_ecx(source)) { print "reads ECX before writing it (" line "), where thiscall passes the object"; bad = 1; exit }
                ecx_written = 1
                next
            }
            if (reads_ecx(operands)) { print "reads ECX before writing it (" line "), where thiscall passes the object"; bad = 1; exit }
        }
        END {
            if (bad) exit
            if (returns == 0 && last_mnemonic ~ /^jmp/) { print "ok"; exit }
            if (returns == 0) { print "no return instruction and no closing jump found (not a function the host can call and get back from)"; exit }
            print "ok"
        }'
}

for file in "${files[@]}"; do
    echo "$file"
    failures_before=$failures
    if [ ! -f "$file" ]; then
        fail "file exists: no file $file (build the plug-in first, or name the .sem the build wrote)"
        continue
    fi
    headers=$("$objdump" -p "$file" 2>&1) || { fail "objdump -p reads the file: $headers (not a PE file: build it with a Windows toolchain, cmake/toolchains/mingw-*.cmake)"; continue; }

    if grep -q "file format $format\$" <<<"$headers" && grep -Eq "^Magic[[:space:]]+$magic" <<<"$headers"; then
        pass "$format ($(grep -E '^Magic' <<<"$headers" | sed 's/^Magic[[:space:]]*//'))"
    else
        fail "format $format, magic $magic: found $(head -3 <<<"$headers" | tr '\n' ' ') (built for another machine: use the toolchain file for --machine $machine)"
    fi
    characteristics=$(awk '/^Characteristics/ { print $2; exit }' <<<"$headers")
    if [ -n "$characteristics" ] && (((characteristics & 0x2000) != 0)); then
        pass "DLL (characteristics $characteristics)"
    else
        fail "DLL bit 0x2000 in characteristics '$characteristics' (a program, not a library: build it with se_add_plugin, which makes a MODULE library)"
    fi

    exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
        sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort | tr '\n' ' ')
    if [ "$exports" = "getModuleProperties makeModule " ]; then
        pass "exports: $exports"
    else
        fail "exports exactly getModuleProperties and makeModule, found: '${exports}' (define both with SE_PLUGIN_EXPORT and nothing else with __declspec(dllexport); se_add_plugin hides every other symbol)"
    fi

    imports=$(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$headers" | tr -d '\r')
    foreign=$(tr 'A-Z' 'a-z' <<<"$imports" | grep -Ev "$allowed_imports" || true)
    if [ -n "$imports" ] && [ -z "$foreign" ]; then
        pass "imports system libraries only: $(tr '\n' ' ' <<<"$imports")"
    else
        fail "imports system libraries only; also imports: $(tr '\n' ' ' <<<"$foreign")(the host's folder will not hold them: link the runtimes in with -static -static-libgcc -static-libstdc++, as se_add_plugin does, and no other DLL)"
    fi

    symbols=$("$objdump" -t "$file" 2>/dev/null | awk '/\(sec +[1-9]/ && /\(ty +20\)/ { print $NF }')
    if [ -z "$symbols" ]; then
        fail "symbol table present (needed for the DllMain and calling-convention checks): the file is stripped; check the build's own output, before any strip or -s"
        continue
    fi
    if grep -qx -- "$dllmain" <<<"$symbols"; then
        pass "defines $dllmain"
    else
        fail "defines $dllmain (the runtime calls it with the instance handle: link with se::sdk2, whose platform layer defines it)"
    fi

    if [ "$machine" = i386 ]; then
        checked=0
        processing=0
        while read -r mangled; do
            [ -n "$mangled" ] || continue
            demangled=$("$cxxfilt" -- "$mangled")
            case "$demangled" in
                *::sub_process*\(int,\ int\)|*::process_idle\(int,\ int\))
                    processing=$((processing + 1))
                    fix="declare it SE_CDECL: void SE_CDECL name(int32_t buffer_offset, int32_t sample_frames)" ;;
                *::private_HandleEvent\(SeEvent\*\)|dispatchEffectClass\(*)
                    fix="the framework declares it SE_CDECL: build against its headers unchanged" ;;
                getModuleProperties|_getModuleProperties|makeModule|_makeModule)
                    fix="define it as SE_PLUGIN_EXPORT bool SE_CDECL getModuleProperties(...) / void* SE_CDECL makeModule(...), as <se_sdk2/SEModuleMain.h> declares it" ;;
                *) continue ;;
            esac
            verdict=$("$objdump" -d --no-show-raw-insn --disassemble="$mangled" "$file" | cdecl_verdict)
            checked=$((checked + 1))
            if [ "$verdict" != ok ]; then
                fail "cdecl: $demangled: $verdict; the host calls it as a plain cdecl function: $fix"
            fi
        done < <(grep -E 'sub_process|process_idle|private_HandleEvent|dispatchEffectClass|getModuleProperties|makeModule' <<<"$symbols")
        if ((processing > 0 && failures == failures_before)); then
            pass "cdecl: $checked entry points ($processing processing functions) take the object from the stack and leave it there"
        elif ((processing == 0)); then
            fail "cdecl: no processing function found in the symbol table (name them sub_process_* so that this check finds and checks them)"
        fi
    fi
done

if ((failures)); then
    echo "check-pe.sh: $failures check(s) failed"
    exit 1
fi
echo "check-pe.sh: all checks passed"
