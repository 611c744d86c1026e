// The register and the read-only tables filled in bulk show what they showed
// cell by cell: the risk and priority cells worked out once per fill, and
// read again after an edit of the worksheet or another study; row heights
// of the read-only tables sized once per text.
#include "fixture.h"

#include "hzn/portfolio.h"
#include "hzn/study.h"

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QTableWidget>
#include <memory>

using namespace abtest;

namespace {

// What the register's risk, priority and stage cells show, each asked of the
// study on its own.
struct Expected {
    QString mitigated, mitigated_colour, residual, residual_colour, priority, priority_colour;
};

QString colour_of(const Ptr<hzn::model::RiskLevel>& lv) { return lv ? lv->color : QString(); }

Expected expected(const Study& study, const Recommendation& r) {
    const A::RecRisk risk = A::rec_risk(study, r);
    Expected e;
    e.mitigated = risk.mitigated ? risk.mitigated->label : QString();
    e.mitigated_colour = colour_of(risk.mitigated);
    e.residual = risk.residual ? risk.residual->label : QString();
    e.residual_colour = colour_of(risk.residual);
    e.priority = hzn::study::rec_priority(study, r);
    for (const auto& lv : study.risk_matrix->levels)
        if (lv->label == e.priority) {
            e.priority_colour = lv->color;
            break;
        }
    return e;
}

QString background(QTableWidget* t, int row, int col) {
    const QBrush b = t->item(row, col)->background();
    return b.style() == Qt::NoBrush ? QString() : b.color().name();
}

struct Reload : BoardFixture {
    // Every row's risk and priority cells against the study, asked action by action.
    void expect_cells_as_asked_alone() {
        auto* t = view->table->table;
        const auto shown = view->table->items();
        ASSERT_EQ(t->rowCount(), int(shown.size()));
        for (int i = 0; i < t->rowCount(); ++i) {
            const auto r = shown[size_t(i)].as<Recommendation>();
            SCOPED_TRACE(r->ref.toStdString());
            const Expected e = expected(*ctl.study(), *r);
            EXPECT_EQ(t->item(i, 8)->text(), e.mitigated);
            EXPECT_EQ(background(t, i, 8), e.mitigated_colour.toLower());
            EXPECT_EQ(t->item(i, 9)->text(), e.residual);
            EXPECT_EQ(background(t, i, 9), e.residual_colour.toLower());
            EXPECT_EQ(t->item(i, 10)->text(), e.priority);
            EXPECT_EQ(background(t, i, 10), e.priority_colour.toLower());
            EXPECT_EQ(t->item(i, 2)->text(), hzn::study::rec_scenarios(*ctl.study(), r->id).join('\n'));
        }
    }
    // The first linked row of an action.
    Ptr<hzn::model::Consequence> row_of(const Recommendation& r) const {
        const auto rows = hzn::study::rec_rows(*study, r.id);
        return rows.empty() ? nullptr : rows.front().consequence;
    }
};

}  // namespace

TEST_F(Reload, RiskAndPriorityCellsAreThoseOfEachActionAlone) {
    // Own priorities, worked-out ones, an action raised on two rows, and one
    // raised nowhere.
    for (size_t i = 0; i < study->recommendations.size(); ++i)
        study->recommendations[i]->priority = i % 2 ? QString() : QStringLiteral("High");
    auto q = row_of(rec(1));
    ASSERT_TRUE(q);
    for (const auto& row : hzn::study::rows(*study))
        if (row.consequence != q) {
            row.consequence->recommendation_ids << rec(1).id;
            break;
        }
    hzn::study::add_recommendation(*study, "raised nowhere");
    view->reload();
    expect_cells_as_asked_alone();
}

TEST_F(Reload, AWorksheetEditShowsWhenThePageIsShownAgain) {
    auto q = row_of(rec(0));
    ASSERT_TRUE(q);
    rec(0).priority.clear();
    view->reload();
    const auto& levels = study->risk_matrix->levels;
    ASSERT_GE(levels.size(), 2u);
    // Rank the row's mitigated and unmitigated risk at each corner of the
    // matrix in turn: the cells follow each edit.
    host.add_page("other", new QWidget);
    host.show();
    QStringList seen;
    for (const auto& [s, l] : std::vector<std::pair<int, int>>{{1, 1}, {5, 5}, {1, 5}}) {
        q->severity_m = s;
        q->likelihood_m = l;
        q->severity = s;
        q->likelihood = l;
        ctl.touch();   // what the worksheet's edit reports
        host.go("other");
        host.go("recs");
        expect_cells_as_asked_alone();
        seen << view->table->table->item(0, 8)->text();
    }
    seen.removeDuplicates();
    EXPECT_GT(seen.size(), 1) << "the edits should move the action between levels";
}

TEST_F(Reload, AnotherStudyIsReadAfresh) {
    auto other = hzn::testkit::build_study({.nodes = 1, .items = 2, .causes = 2, .consequences = 2, .recs = 3, .seed = 9});
    ctl.replace_study(other);
    view->reload();
    ASSERT_EQ(view->table->table->rowCount(), 3);
    expect_cells_as_asked_alone();
    // Its cells again after a cell edit in the register (one row is filled again).
    auto* t = view->table->table;
    t->item(0, 3)->setText("New owner");
    EXPECT_EQ(other->recommendations[0]->responsible, "New owner");
    expect_cells_as_asked_alone();
}

TEST(ReadOnlyTables, RowHeightsAreThoseOfTheStylesOwnSizes) {
    // The same cells in a table of the page helpers and in a plain table with
    // the default delegate: every row as high in both, for repeated texts,
    // wrapped and several-line texts, other scripts and empty cells, at two
    // column widths.
    const QStringList heads = {"Site", "Action", "Owner", "Days"};
    const std::vector<int> widths = {90, 160, 70};
    std::unique_ptr<QTableWidget> fast(AB::_table(heads, widths));
    QTableWidget plain(0, int(heads.size()));
    plain.setHorizontalHeaderLabels(heads);
    plain.verticalHeader()->setVisible(false);
    plain.setWordWrap(true);
    for (size_t i = 0; i < widths.size(); ++i) plain.setColumnWidth(int(i), widths[i]);
    plain.horizontalHeader()->setStretchLastSection(true);
    for (QTableWidget* t : {fast.get(), &plain}) t->resize(600, 400);

    const QString long_text = "Fit a second relief valve on the column overhead and route it to the flare header";
    const std::vector<QString> actions = {
        "Short", long_text, "Short", "Line one\nline two\nline three", long_text, "",
        QString::fromUtf8("\xe5\x9c\xa7\xe5\x8a\x9b\xe9\x87\x8b\xe6\x94\xbe\xe5\xbc\x81\xe3\x82\x92\xe8\xbf\xbd\xe5\x8a\xa0"
                          "\xe3\x81\x99\xe3\x82\x8b\xe3\x81\x93\xe3\x81\xa8"),
        QString::fromUtf8("Check \xf0\x9f\x94\xa5 detector"), "Short", long_text + " " + long_text,
    };
    AB::Cells rows;
    for (size_t i = 0; i < actions.size(); ++i)
        rows.push_back({json("North site"), json(actions[i].toStdString()), json(i % 3 ? "Ann" : "Bob"),
                        json(int(i) - 4)});
    auto fill_plain = [&] {
        plain.setRowCount(int(rows.size()));
        for (int i = 0; i < int(rows.size()); ++i)
            for (int j = 0; j < int(heads.size()); ++j)
                plain.setItem(i, j, new QTableWidgetItem(AB::_cell_text(rows[size_t(i)][size_t(j)])));
        plain.resizeRowsToContents();
    };
    auto expect_same_heights = [&](const char* when) {
        ASSERT_EQ(fast->rowCount(), plain.rowCount());
        for (int i = 0; i < plain.rowCount(); ++i)
            EXPECT_EQ(fast->rowHeight(i), plain.rowHeight(i)) << when << ", row " << i;
    };
    AB::_fill(fast.get(), rows);
    fill_plain();
    expect_same_heights("first fill");
    EXPECT_GT(fast->rowHeight(1), fast->rowHeight(0));   // the long text wraps

    // Narrower: the same texts wrap onto more lines, and the memo of the first
    // fill is not used.
    for (QTableWidget* t : {fast.get(), &plain}) t->setColumnWidth(1, 80);
    AB::_fill(fast.get(), rows);
    fill_plain();
    expect_same_heights("narrower column");
    // And a bigger font.
    QFont f = plain.font();
    f.setPointSize(f.pointSize() + 6);
    for (QTableWidget* t : {fast.get(), &plain}) t->setFont(f);
    AB::_fill(fast.get(), rows);
    fill_plain();
    expect_same_heights("bigger font");
}

TEST(ReadOnlyTables, RowHeightsCountTheHiddenRowNumbersAsAPlainTableDoes) {
    // A row as high as its hidden row number where the number is the taller:
    // the row header in a larger font than the cells, numbers of one to three
    // digits, the header's font changed between fills.
    const QStringList heads = {"Ref", "Action"};
    std::unique_ptr<QTableWidget> fast(AB::_table(heads, {60}));
    QTableWidget plain(0, int(heads.size()));
    plain.setHorizontalHeaderLabels(heads);
    plain.verticalHeader()->setVisible(false);
    plain.setWordWrap(true);
    plain.setColumnWidth(0, 60);
    plain.horizontalHeader()->setStretchLastSection(true);
    AB::Cells rows;
    for (int i = 0; i < 120; ++i)
        rows.push_back({json(i), json(i % 7 ? "Short" : "Line one\nline two\nline three")});
    auto fill_plain = [&] {
        plain.setRowCount(int(rows.size()));
        for (int i = 0; i < int(rows.size()); ++i)
            for (int j = 0; j < int(heads.size()); ++j)
                plain.setItem(i, j, new QTableWidgetItem(AB::_cell_text(rows[size_t(i)][size_t(j)])));
        plain.resizeRowsToContents();
    };
    int small_font_height = 0;
    for (int grow : {0, 14, 24}) {
        SCOPED_TRACE(grow);
        for (QTableWidget* t : {fast.get(), &plain}) {
            QFont f = t->font();
            f.setPointSize(f.pointSize() + grow);
            t->verticalHeader()->setFont(f);
            t->resize(500, 300);
        }
        AB::_fill(fast.get(), rows);
        fill_plain();
        ASSERT_EQ(fast->rowCount(), plain.rowCount());
        for (int i = 0; i < plain.rowCount(); ++i) EXPECT_EQ(fast->rowHeight(i), plain.rowHeight(i)) << "row " << i;
        if (grow == 0) small_font_height = plain.rowHeight(1);
    }
    // The fixture does what it is for: the large numbers set the height.
    EXPECT_GT(plain.rowHeight(1), small_font_height);
}

TEST(DashboardActions, TableShowsTheFullRowsOfEveryFilterAndSearch) {
    // The table reads trimmed rows; each cell is what the full row gives.
    auto study = hzn::testkit::build_study({.nodes = 1, .items = 2, .causes = 2, .consequences = 3, .recs = 9, .seed = 4});
    const QString dues[] = {in_days(-3), in_days(0), in_days(12), in_days(40), "", "2026-02-30", in_days(-1),
                            in_days(12), in_days(5)};
    for (size_t i = 0; i < study->recommendations.size(); ++i) {
        auto& r = *study->recommendations[i];
        r.due_date = dues[i];
        r.stage = i % 3 == 0 ? QString() : i % 3 == 1 ? QStringLiteral("Issued") : QStringLiteral("Closure requested");
        if (i == 4) r.responsible.clear();
        if (i == 5) r.revised_due_date = in_days(2);
        if (i == 6) r.status = "Closed";
    }
    FakeController ctl(study);
    AB::SiteDashboardView page(&ctl, nullptr);
    page.reload();
    for (const QString& filter : AB::SiteDashboardView::ACT_FILTERS)
        for (const QString& search : {QString(), QStringLiteral("rec-00"), QStringLiteral("nothing like it")}) {
            SCOPED_TRACE((filter + " / " + search).toStdString());
            page.act_filter->setCurrentText(filter);
            page.find->setText(search);
            const auto rows = AB::SiteDashboardView::shown_actions(page.summaries, filter, search);
            ASSERT_EQ(page.acts->rowCount(), int(rows.size()));
            for (int i = 0; i < int(rows.size()); ++i) {
                const json& row = rows[size_t(i)];
                auto text = [&](const char* key) { return row.contains(key) ? AB::_cell_text(row[key]) : QString(); };
                const auto [mit, res] = hzn::portfolio::risks(row);
                const QStringList want = {text("site"), text("study_title"), text("ref"), text("text"),
                                          text("owner").isEmpty() ? text("owner_email") : text("owner"),
                                          text("due_date"), text("revised_due_date"), text("stage"),
                                          text("days_to_due"), AB::_cell_text(mit.value("label", json(""))),
                                          AB::_cell_text(res.value("label", json("")))};
                QStringList got;
                for (int c = 0; c < page.acts->columnCount(); ++c) got << page.acts->item(i, c)->text();
                EXPECT_EQ(got, want);
                EXPECT_EQ(background(page.acts, i, 8), row["overdue"].get<bool>() ? "#f6c2bf" : "");
                EXPECT_EQ(background(page.acts, i, 9), AB::_cell_text(mit.value("color", json(""))));
            }
        }
}
