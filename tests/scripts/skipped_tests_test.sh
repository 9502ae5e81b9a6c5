#!/usr/bin/env bash
# scripts/skipped-tests on a ctest JUnit file holding every kind of test that did not run,
# beside tests that ran: each skipped one is named once with its reason, nothing else is.
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/junit.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="t" tests="6" failures="0" disabled="1" skipped="2">
	<testcase name="platform.A.Root" classname="platform.A.Root" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>[ RUN      ] A.Root
/src/a_test.cpp:12: Skipped
root may write into any folder &amp; so &lt;cannot&gt; refuse
[  SKIPPED ] A.Root (1 ms)
[  SKIPPED ] 1 test, listed below:
</system-out>
	</testcase>
	<testcase name="reliability.Mount" classname="reliability.Mount" time="0.05" status="notrun">
		<skipped message="SKIP_RETURN_CODE=77"/>
		<system-out>trying a tmpfs
no small stick: mounting a tmpfs is not permitted here
</system-out>
	</testcase>
	<testcase name="ui.window_test" classname="ui.window_test" time="0.3" status="run">
		<system-out>PASS   : WindowTest::opens()
SKIP   : WindowTest::tray() no system tray here
   Loc: [/src/window_test.cpp(40)]
</system-out>
	</testcase>
	<testcase name="store.B.Fine" classname="store.B.Fine" time="0.01" status="run">
		<system-out>[  PASSED  ] 1 test. Skipped
</system-out>
	</testcase>
	<testcase name="store.C.Quiet" classname="store.C.Quiet" time="0.01" status="notrun">
		<skipped message="SKIP_REGULAR_EXPRESSION_MATCHED"/>
		<system-out>/src/c_test.cpp:3: Skipped

[  SKIPPED ] C.Quiet (0 ms)
</system-out>
	</testcase>
	<testcase name="old" classname="old" time="0" status="disabled">
		<system-out>Disabled</system-out>
	</testcase>
</testsuite>
XML

expected="  build-x  platform.A.Root: root may write into any folder & so <cannot> refuse
  build-x  reliability.Mount: no small stick: mounting a tmpfs is not permitted here
  build-x  ui.window_test: WindowTest::tray() no system tray here
  build-x  store.C.Quiet: no reason given
  build-x  old: disabled"
actual="$("$script" build-x "$work/junit.xml")"
if [[ "$actual" != "$expected" ]]; then
    printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
    exit 1
fi

# Every test ran: nothing at all.
sed -e '/status="notrun"/,/<\/testcase>/d' -e '/status="disabled"/,/<\/testcase>/d' \
    -e '/^SKIP/d' "$work/junit.xml" >"$work/ran.xml"
[[ -z "$("$script" build-x "$work/ran.xml")" ]] || { echo "listed a test that ran"; exit 1; }
echo "ok"
