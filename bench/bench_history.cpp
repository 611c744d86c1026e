// The History page at 10,000 worksheet rows: the comparison of an issued
// revision with the study (nothing changed, and a few edits), beside
// writing both studies' text, which the comparison need not do; the page
// shown again with nothing changed; shown again after one edit (the issued
// copy kept); and Compare clicked (the copy read again).  At 5,000 beside
// 10,000 rows for the comparison's growth.  Then a saved study with Rev A
// issued (its frozen copy in the file), at 10,000 and 50,000 rows: the page
// shown again with nothing changed, and shown again after one edit (nothing
// compared, and Rev A compared).  Prints each figure with its target; a
// benchmark reports, it does not fail.
#include "size_pair.h"
#include "hzn/compare.h"
#include "hzn/store.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/review_panes.h"
#include "support/builder.h"

#include <QApplication>
#include <QTableWidget>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

using hzn::model::Ptr;
using hzn::model::Study;

Ptr<Study> study_of(int rows) { return hzn::testkit::build_study(hzn::bench::scale_plan(rows)); }

// A handful of edits as a study team makes them between two revisions.
void edit(Study& s) {
    s.info->facility = "Southfield";
    auto& q = *s.nodes[0]->items[0]->causes[0]->consequences[0];
    q.severity = 4;
    q.comments = "Checked on site";
    if (!s.recommendations.empty()) s.recommendations[0]->revised_due_date = "2031-03-31";
    if (!s.lopa.empty()) s.lopa[0]->ief_per_yr = 0.5;
    if (!s.team.empty()) s.team[0]->experience_years = 12;
}

struct Compared {
    double same = 0, edited = 0, text = 0;
    size_t rows = 0;
};

Compared comparison(int rows) {
    auto old = study_of(rows);
    auto now = hzn::store::study_from_json(hzn::store::study_json(*old));
    Compared c;
    c.same = hzn::bench::best_ms([&] { (void)hzn::compare::compare(*old, *now); });
    edit(*now);
    c.edited = hzn::bench::best_ms([&] { c.rows = hzn::compare::compare(*old, *now).size(); });
    c.text = hzn::bench::best_ms([&] {
        (void)hzn::store::study_json(*old);
        (void)hzn::store::study_json(*now);
    });
    std::printf("compare, %6d rows: nothing changed %.1f ms, %zu changes %.1f ms (both studies' text alone %.1f ms)\n",
                rows, c.same, c.rows, c.edited, c.text);
    return c;
}

// The page of a saved study of `rows` rows with Rev A issued and saved, as
// _issue() leaves it: shown again with nothing changed, shown again after
// one edit, and the same with Rev A compared.
void issued(int rows) {
    QTemporaryDir dir;
    hzn::ui::controller::StudyController ctl;
    ctl.set_document(study_of(rows), QString(), {});
    ctl.save_as(dir.filePath("bench.zirv"));
    ctl.file()->issue(*ctl.study(), "A", "For review", "bench");
    ctl.file_changed();
    ctl.save("Issued Rev A");
    hzn::ui::review_panes::HistoryView page(&ctl, nullptr);
    page.resize(1200, 900);
    QElapsedTimer t;
    t.start();
    page.show();
    const double first = double(t.nsecsElapsed()) / 1e6;
    const int checked = page.copy_checks();
    const double shown = hzn::bench::best_ms([&] {
        page.hide();
        page.show();
    }, 5);
    // The showing alone, the edit made and told before it.
    int k = 0;
    auto edited = [&] {
        double best = 1e300;
        for (int i = 0; i < 3; ++i) {
            page.hide();
            ctl.study()->nodes[0]->comments = "edit " + QString::number(++k);
            ctl.touch();
            QElapsedTimer s;
            s.start();
            page.show();
            best = std::min(best, double(s.nsecsElapsed()) / 1e6);
        }
        return best;
    };
    const double edit_alone = edited();
    const int rechecked = page.copy_checks() - checked;
    page.issues->setCurrentCell(0, 0);
    page._compare();
    const double edit_compared = edited();
    std::printf("History, Rev A issued, %6d rows: first shown %.1f ms; shown again, nothing changed %.2f ms "
                "(target under 100 ms): %s; the copy checked again %d times in 8 showings\n",
                rows, first, shown, shown < 100 ? "met" : "NOT MET", rechecked);
    std::printf("History, Rev A issued, %6d rows: shown again after one edit %.1f ms, with Rev A compared %.1f ms "
                "(target under 300 ms): %s\n",
                rows, edit_alone, edit_compared, edit_compared < 300 ? "met" : "NOT MET");
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int ROWS = 10000;
    const Compared half = comparison(ROWS / 2), full = comparison(ROWS);
    std::printf("compare at %d rows: %.1f ms (target under 500 ms): %s; growth 5,000 -> 10,000 rows %.2f\n", ROWS,
                full.edited, full.edited < 500 ? "met" : "NOT MET", full.edited / half.edited);

    // The page, with Rev A issued from the study and compared once.
    hzn::ui::controller::StudyController ctl;
    ctl.set_document(study_of(ROWS), QString(), {});
    ctl.file()->issue(*ctl.study(), "A", "For review", "bench");
    hzn::ui::review_panes::HistoryView page(&ctl, nullptr);
    page.resize(1200, 900);
    page.show();
    page.issues->setCurrentCell(0, 0);
    const double click = hzn::bench::best_ms([&] { page._compare(); });
    const int before = page.comparisons();
    const double shown = hzn::bench::best_ms([&] {
        page.hide();
        page.show();
    }, 5);
    const int again = page.comparisons() - before;
    int k = 0;
    const double after_edit = hzn::bench::best_ms([&] {
        page.hide();
        ctl.study()->nodes[0]->comments = "edit " + QString::number(++k);
        ctl.touch();
        page.show();
    });
    std::printf("History, %d rows: Compare clicked (copy read again) %.1f ms; shown again after an edit %.1f ms "
                "(%d changes); shown again with nothing changed %.2f ms (%d comparisons in 5 showings)\n",
                ROWS, click, after_edit, page.diff->rowCount(), shown, again);
    std::printf("History shown again, nothing changed, %d rows: %.2f ms (target under 100 ms): %s\n", ROWS, shown,
                shown < 100 && again == 0 ? "met" : "NOT MET");
    issued(10000);
    issued(50000);
    return 0;   // a benchmark reports; it does not fail
}
