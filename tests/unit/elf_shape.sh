#!/usr/bin/env bash
# The module's ELF shape: what it exports, what it needs, where it looks.
set -u
so=$1
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL $1"; echo " expected: $3"; echo " got:      $2"; fail=1; fi; }

exports=$(nm -D --defined-only "$so" | awk '{print $3}' | sort | tr '\n' ' ')
check exports "$exports" "SODummy VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns VwGetSectionDataFunc VwLocalDown VwLocalUp VwSetData VwSetSectionDataFunc VwSetSoRtn VwSetUser VwStreamClose VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection VwStreamSeek VwStreamTell VwZOverlayId ZInit version "

needed=$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
check needed "$needed" "libc.so.6 libhostcore.so libhostutil.so "

runpath=$(readelf -d "$so" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
check runpath "$runpath" '$ORIGIN'
if readelf -d "$so" | grep -q '(RPATH)'; then echo "FAIL: RPATH set besides RUNPATH"; fail=1; fi

imports="SYSNativeAlloc SYSNativeReAlloc SYSNativeLock SYSNativeUnlock SYSNativeFree UTGetGlobalOption UTIsLeadByte UTswstrcpy"
for sym in $(nm -D --undefined-only "$so" | awk '{print $2}' | sed 's/@.*//'); do
  case " $imports " in *" $sym "*) continue ;; esac
  case "$sym" in
    mem*|str*|__cxa_finalize|__gmon_start__|_ITM_*|__stack_chk_fail) continue ;;
  esac
  echo "FAIL: unexpected undefined symbol $sym"; fail=1
done
for sym in $imports; do
  nm -D --undefined-only "$so" | grep -qw "$sym" || { echo "FAIL: $sym is not imported"; fail=1; }
done
[ $fail = 0 ] && echo "ELF shape ok"
exit $fail
