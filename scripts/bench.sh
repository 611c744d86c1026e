#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them: opening, snapshotting and
# saving a 10,000-row study beside raw JSON parsing and dumping, the
# workbook export beside libxlsxwriter writing the same cells directly, and
# how every engine operation scales from 1,000 to 10,000 rows (medians,
# ratios to the raw references, growth; once with warm caches, once with
# cold ones).  The benchmarks report; they do
# not fail; a benchmark that fails to build or run is reported, and the
# others still run.
set -uo pipefail
failed=0
trap 'echo "bench.sh: failed (exit $?): $BASH_COMMAND" >&2; failed=$((failed + 1))' ERR
logs=$(mktemp -d)
# The memory and speed lines, gathered at the end from the benchmarks' own
# output: each with its figure, its target and met / not met.
summary() {
    echo
    echo "Memory and speed, each against its target:"
    grep -h -E "study memory over the empty window|memory over the empty window after|the same after an Undo|open beside the controller's open|window's open alone beside" \
        "$logs/window.txt" 2>/dev/null
    grep -h -E "^(export_xlsx|qra_csv) / " "$logs/scale.txt" 2>/dev/null | sed 's/^/  /'
    grep -h -E "^(XLSX export|build \(all sheets\)|between the parts)" "$logs/exports.txt" 2>/dev/null | sed 's/^/  /'
    rm -rf "$logs"
}
trap 'summary; [ "$failed" -eq 0 ] || echo "bench.sh: $failed step(s) failed; the figures above are those that ran."; exit 0' EXIT
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/deps.sh" --bench
build="${ZIRV_BENCH_DIR:-$here/build-bench}"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DHZN_BENCHMARKS=ON -DHZN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target bench_store bench_xlsx bench_scale
"$build/bin/bench_store"
"$build/bin/bench_xlsx"
"$build/bin/bench_scale" | tee "$logs/scale.txt"
"$build/bin/bench_scale" --cold

# The safeguard register page reload (5,000 beside 10,000 rows).
cmake --build "$build" -j"$(nproc)" --target bench_safeguards
"$build/bin/bench_safeguards"

# The worksheet page: rebuild, format refresh and filter (1,000 beside 2,000 rows).
cmake --build "$build" -j"$(nproc)" --target bench_worksheet
"$build/bin/bench_worksheet"
# The drawing canvas: one mouse move of a stroke on pages of 40 and 400 marks.
cmake --build "$build" -j"$(nproc)" --target bench_markup
"$build/bin/bench_markup"
# The LOPA grid's rebuild and refresh in place (1,000 beside 2,000 scenarios).
cmake --build "$build" -j"$(nproc)" --target bench_lopa_table
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_lopa_table"
# The risk profile page: refresh by study size, painting a crowded plot.
cmake --build "$build" -j"$(nproc)" --target bench_risk_charts
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_risk_charts"
# The consequence side panel: binding (5,000 beside 10,000 rows), one keystroke beside study_json.
cmake --build "$build" -j"$(nproc)" --target bench_record_editors
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_record_editors"
# The QA page's reload (10,000 beside 20,000 rows) and one IEF keystroke on the LOPA page (1,000 beside 2,000 scenarios).
cmake --build "$build" -j"$(nproc)" --target bench_review_panes
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_review_panes"
# The History page: a comparison (5,000 beside 10,000 rows) and the page shown again with nothing changed.
cmake --build "$build" -j"$(nproc)" --target bench_history
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_history"
# The command centre: one enablement pass (100 beside 10,000 worksheet rows).
cmake --build "$build" -j"$(nproc)" --target bench_commands
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_commands"
# The markup export: the save hook with nothing changed (100 beside 200 marked
# pages) and the peak memory of a forced export (20 beside 40 pages).
cmake --build "$build" -j"$(nproc)" --target bench_markup_export
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_markup_export"
# The drawings of a save and of a Word export, first of the session, beside drawing each page once.
cmake --build "$build" -j"$(nproc)" --target bench_drawing_saves
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_drawing_saves"
# The Word report (5,000 beside 10,000 rows) and its drawings appendix (20 beside 40 pages).
cmake --build "$build" -j"$(nproc)" --target bench_docx
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_docx"
# Publishing the action exchange (200 actions and 5,000 rows beside 400 and 10,000).
cmake --build "$build" -j"$(nproc)" --target bench_publish
"$build/bin/bench_publish"
# The action register page refill (5,000 beside 10,000 rows).
cmake --build "$build" -j"$(nproc)" --target bench_action_board
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_action_board"
# The spelling check: errors and study words (5,000 beside 10,000 rows), highlighting again, "Change all" beside "Change".
cmake --build "$build" -j"$(nproc)" --target bench_spell
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_spell"
# The site dashboard: a reload with an unchanged folder of 40 study files beside one without it.
cmake --build "$build" -j"$(nproc)" --target bench_dashboard
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_dashboard"
# The workbook and the Word report: 10,000 beside 50,000 rows, their growth.
cmake --build "$build" -j"$(nproc)" --target bench_exports
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_exports" | tee "$logs/exports.txt"
# The Word report beside a raw writer of the same paragraphs, tables, shading, merges and pictures (1,000 and 10,000 rows).
cmake --build "$build" -j"$(nproc)" --target bench_docx_raw
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_docx_raw"
# The main window at 1,000 and 10,000 rows: open, Undo and Redo, a cell
# commit, the exports and page switches; start-up and peak memory.
cmake --build "$build" -j"$(nproc)" --target bench_window
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$build/bin/bench_window" | tee "$logs/window.txt"
# A Power Automate sync: 1,000 beside 10,000 inbox messages for one action.
cmake --build "$build" -j"$(nproc)" --target bench_sync
"$build/bin/bench_sync"
