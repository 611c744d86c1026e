// The risk profile page: filters and reload, headline, legend, the item
// table behind a chosen cell, opening a row and adding a residual set.
#include "charts_fixture.h"
#include "hzn/columns.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "support/builder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QAbstractItemModel>
#include <QBrush>
#include <QTableView>
#include <QTest>
#include <QTextDocument>

using namespace charts_test;
using RC::Cell;

namespace {

// Joins each entry's text and data with "=", so one list comparison checks labels, data and order
// together. An entry without data ends in a bare "=", as in "All nodes=".
QStringList entries(QComboBox* cb) {
    QStringList out;
    for (int i = 0; i < cb->count(); ++i) out << cb->itemText(i) + "=" + cb->itemData(i).toString();
    return out;
}

// Picks an entry by its data, which stays the same when the label differs, as "whatif" does behind
// "What-If". Choosing the entry that is already current emits no index change in Qt, so it causes
// no refresh. A missing entry ends this helper only; the calling test runs on with the old choice.
void choose(QComboBox* cb, const QString& data) {
    const int i = cb->findData(data);
    ASSERT_GE(i, 0) << data.toStdString();
    cb->setCurrentIndex(i);
}

// What the page's item table shows in a cell, in one role.
QVariant shown(const RiskTallyView* page, int row, int col, int role = Qt::DisplayRole) {
    // A cell outside the model is reported here, with its row and column, and then reads as an
    // invalid variant. Callers get an empty text or a default brush instead of a crash.
    const QModelIndex ix = page->table->model()->index(row, col);
    EXPECT_TRUE(ix.isValid()) << row << "," << col;
    return ix.data(role);
}
QString text_at(const RiskTallyView* page, int row, int col) { return shown(page, row, col).toString(); }
// A cell without a value for the role gives a default brush, whose style is Qt::NoBrush. The tests
// below recognise an uncoloured cell by that style.
QBrush brush_at(const RiskTallyView* page, int row, int col, int role) {
    return shown(page, row, col, role).value<QBrush>();
}
int row_count(const RiskTallyView* page) { return page->table->model()->rowCount(); }

// Lays the rich text out as a document and reads it back: tags go, entities are decoded and runs
// of blanks in the source collapse. This is why the headline's double spaces around the arrows are
// single ones in the expected plain texts.
QString plain(const QString& rich) {
    QTextDocument d;
    d.setHtml(rich);
    return d.toPlainText();
}

}  // namespace

// ---------------------------------------------------------------- texts

TEST(PageTexts, Headline) {
    R::HighCounts c;
    // An absent count and a count of zero are different results: without a residual ranking set
    // the headline says "none", while a set in which nothing ranks high says 0.
    c.states = {{"inherent", 12}, {"current", 5}, {"residual", std::nullopt}};
    EXPECT_EQ(RC::headline_text("scenarios", {"High", "Extreme"}, c),
              "<span style='font-size:14px'>Scenarios at High, Extreme: Inherent risk: <b>12</b>  →  "
              "Current risk: <b>5</b>  →  Residual risk: <b>none</b></span>");
    c.states = {{"inherent", 0}, {"current", 0}, {"residual", 0}};
    // With no level labels to name, the headline falls back to "the top level".
    EXPECT_EQ(plain(RC::headline_text("actions", {}, c)),
              "Actions at the top level: Inherent risk: 0 → Current risk: 0 → Residual risk: 0");
    // The label is escaped on its way into the rich text, so its angle brackets and ampersand come
    // back as characters after parsing. The 30 characters compared end just after the label, at
    // "Inhe".
    EXPECT_EQ(plain(RC::headline_text("scenarios", {"<High & Co>"}, c)).left(30), "Scenarios at <High & Co>: Inhe");
}

TEST(PageTexts, Legends) {
    const QString sw0 = "<span style='background:#f0efec'>&nbsp;&nbsp;&nbsp;&nbsp;</span>";
    const QString sw1 = "<span style='background:#cde2fb'>&nbsp;&nbsp;&nbsp;&nbsp;</span>";
    // The legend's steps stop at the fullest cell's count: a maximum of 1 leaves only the swatches
    // for 0 and 1.
    EXPECT_EQ(RC::heat_legend_text("scenarios", 1),
              "<span style='color:#52514e'>Scenarios per cell:</span>&nbsp; " + sw0 + " 0 &nbsp;" + sw1 +
                  " 1 &nbsp;<span style='color:#52514e'>· letters = risk level</span>");
    const QString five = RC::heat_legend_text("actions", 5);
    EXPECT_TRUE(five.startsWith("<span style='color:#52514e'>Actions per cell:</span>"));
    // A maximum of 5 gives the steps 0, 1, 3 and 5. The swatches consist of non-breaking spaces,
    // which turn into runs of blanks in the plain text, so it is simplified before the comparison.
    EXPECT_EQ(plain(five).simplified(), "Actions per cell: 0 1 3 5 · letters = risk level");
    for (QString c : {"#f0efec", "#cde2fb", "#3987e5", "#0d366b"}) EXPECT_TRUE(five.contains("background:" + c)) << c.toStdString();

    hzn::model::RiskMatrix m;
    // A matrix without levels still gets the heading and the closing note, with nothing between
    // them but the separator.
    EXPECT_EQ(RC::matrix_legend_text(m), "<span style='color:#52514e'>Risk level:</span>&nbsp;  &nbsp;"
                                         "<span style='color:#52514e'>· pale = no item in the cell</span>");
    auto lv = [&](QString code, QString label, QString colour) {
        auto l = std::make_shared<hzn::model::RiskLevel>();
        l->code = code;
        l->label = label;
        l->color = colour;
        m.levels.push_back(l);
    };
    lv("L", "Low", "#2e9e44");
    // This level's label and colour both contain markup. The label must appear escaped; the colour
    // is no hex value, so its swatch is dropped and the label follows the separator directly.
    lv("X", "<b>Odd</b>", "red'><img src=x>");
    const QString t = RC::matrix_legend_text(m);
    EXPECT_TRUE(t.contains("<span style='background:#2e9e44'>&nbsp;&nbsp;&nbsp;&nbsp;</span> Low &nbsp;&lt;b&gt;Odd&lt;/b&gt;"));
    EXPECT_FALSE(t.contains("img"));
    // The short three-digit form gets no swatch either, although Qt itself accepts it as a colour
    // name.
    EXPECT_EQ(RC::swatch("#abc"), "");
}

TEST(PageTexts, TableNoteAndCells) {
    hzn::model::RiskLevel high;
    high.label = "High";
    // A cell is written severity first, so {3, 2} reads "S 3 × L 2". The number before it is the
    // count of rows shown, passed in and not worked out from the cell.
    EXPECT_EQ(RC::cell_note_text("current", {3, 2}, 4, &high),
              "Showing 4 in current risk cell S 3 × L 2 (High). Click the cell again elsewhere or an empty area "
              "to show all. Double-click a row to open it.");
    // A null level means the matrix gives the cell no level; the note then says "not ranked" in
    // place of a label.
    EXPECT_TRUE(RC::cell_note_text("inherent", {1, 5}, 0, nullptr).startsWith("Showing 0 in inherent risk cell S 1 × L 5 (not ranked)."));
    EXPECT_EQ(RC::ALL_ITEMS_NOTE, "All items. Click a matrix cell to list what is in it; double-click a row to open it.");

    R::Point p;
    p.sev = 3;
    p.lik = 2;
    // Both ranks are set here, yet the text stays empty: the level decides whether a state is
    // shown, and the ranks are only added behind its label.
    EXPECT_EQ(RC::state_text(p), "");   // ranked but no level
    p.level = std::make_shared<hzn::model::RiskLevel>(high);
    EXPECT_EQ(RC::state_text(p), "High  (S3·L2)");
    EXPECT_EQ(RC::state_text(std::nullopt), "");

    // A location takes the whole column when there is one, and the node beside it is ignored.
    // Without a location the text is stage and owner; other keys such as "rows" do not appear.
    EXPECT_EQ(RC::where_text({{"node", "1"}, {"location", "1.1.1.a"}}), "1.1.1.a");
    EXPECT_EQ(RC::where_text({{"stage", "Not issued"}, {"owner", "Ops"}, {"rows", 2}}), "Not issued · Ops");
    // Missing stage and owner count as empty texts, so an empty object leaves just the separator.
    EXPECT_EQ(RC::where_text(hzn::json::object()), " · ");
}

// ---------------------------------------------------------------- reload and refresh

class Page : public PageTest {
protected:
    // The ranks are inherent S and L, then current S and L. Overpressure goes from S3 L3 to S2 L2,
    // Spill from S2 L1 to S1 L1 and Fire from S3 L2 to S3 L1. Two scenarios are therefore High at
    // first and none is now. REC-001 spans both nodes, while REC-002 belongs to Spill alone; later
    // tests count on these positions.
    void SetUp() override {
        auto s = make_study();
        s->risk_matrix->categories = {"Safety", "Environment"};
        auto a = consequence("Overpressure", {3, 3, 2, 2});
        a->category = "Safety";
        auto b = consequence("Spill", {2, 1, 1, 1});
        b->category = "Environment";
        auto c = consequence("Fire", {3, 2, 3, 1});
        c->category = "Safety";
        n1 = node(*s, "1", "hazop", {a, b});
        n2 = node(*s, "2", "whatif", {c});
        rec(*s, "REC-001", {a, c});
        rec(*s, "REC-002", {b})->stage = "Issued";
        make(s);
        page->tabs->setCurrentWidget(page->table);   // the table is filled while it is shown
    }
    // These are the nodes inside the study, so a change made through them changes what the page's
    // next refresh reads.
    Ptr<Node> n1, n2;
};

TEST_F(Page, FirstReloadFillsFiltersAndRefreshesOnce) {
    // Constructing the page neither fills the filters nor computes anything; reload() does both.
    // Filling the combo boxes must not set off a refresh for each of them, or the count below
    // would be more than one.
    EXPECT_EQ(page->method_cb->count(), 0);
    EXPECT_EQ(page->refreshes, 0);
    page->reload();
    EXPECT_EQ(page->refreshes, 1);
    // HAZID is offered although no node in the study uses it, so the method list does not depend
    // on the nodes present. Each list begins with an entry whose data is empty, which stands for
    // no filter.
    EXPECT_EQ(entries(page->method_cb), (QStringList{"All methods=", "HAZOP=hazop", "What-If=whatif", "HAZID=hazid"}));
    EXPECT_EQ(entries(page->node_cb), (QStringList{"All nodes=", "1 Node 1=" + n1->id, "2 Node 2=" + n2->id}));
    EXPECT_EQ(entries(page->cat_cb), (QStringList{"All categories=", "Safety=Safety", "Environment=Environment"}));
    EXPECT_EQ(page->node_cb->currentIndex(), 0);
    const R::Filters f = page->filters();
    EXPECT_TRUE(f.method.isEmpty() && f.node_id.isEmpty() && f.category.isEmpty());
    // Every combo change runs one refresh; the check box runs none.
    choose(page->mode_cb, "heat");
    EXPECT_EQ(page->refreshes, 2);
    page->refs->setChecked(false);
    EXPECT_EQ(page->refreshes, 2);
}

TEST_F(Page, FiltersSurviveReloadWhenStillOffered) {
    page->reload();
    choose(page->method_cb, "whatif");
    choose(page->node_cb, n2->id);
    choose(page->cat_cb, "Safety");
    choose(page->what_cb, "actions");
    const int before = page->refreshes;
    page->reload();
    // Rebuilding the lists and putting four earlier choices back still counts as a single refresh.
    EXPECT_EQ(page->refreshes, before + 1);
    EXPECT_EQ(page->filters().method, "whatif");
    EXPECT_EQ(page->filters().node_id, n2->id);
    EXPECT_EQ(page->filters().category, "Safety");
    EXPECT_EQ(page->what(), "actions");

    // The node and the category go: both fall back to their first entry.
    study->nodes.erase(study->nodes.begin() + 1);
    study->risk_matrix->categories = {"Environment"};
    page->reload();
    // The erased node was the only What-If one, but the method stays chosen because its entry is
    // still offered.
    EXPECT_EQ(page->filters().method, "whatif");
    EXPECT_EQ(page->node_cb->currentText(), "All nodes");
    EXPECT_EQ(page->cat_cb->currentText(), "All categories");
    EXPECT_EQ(page->refreshes, before + 2);
}

// Expected values come from calling the tally directly with the same filters. What is tested is
// therefore that the page hands every filter on and shows the result unchanged, not the tally's
// own arithmetic.
TEST_F(Page, CountsShownEqualTheTallyUnderEachFilter) {
    page->reload();
    // The last case pairs the What-If method with the HAZOP node. No scenario meets both, yet
    // REC-001 has a scenario on each side, so the two filters pull in different directions.
    struct F { QString what, method, node, cat; } cases[] = {
        {"scenarios", "", "", ""}, {"scenarios", "hazop", "", ""}, {"scenarios", "", n2->id, ""},
        {"scenarios", "", "", "Safety"}, {"actions", "", "", ""}, {"actions", "hazop", "", "Environment"},
        {"actions", "whatif", n1->id, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.what + " " + c.method + " " + c.cat).toStdString());
        choose(page->what_cb, c.what);
        choose(page->method_cb, c.method);
        choose(page->node_cb, c.node);
        choose(page->cat_cb, c.cat);
        const R::Filters f{c.method, c.node, c.cat};
        const R::Profile want = R::profile(*study, c.what, f);
        ASSERT_EQ(page->graph->prof.states.size(), want.states.size());
        for (std::size_t i = 0; i < want.states.size(); ++i) EXPECT_EQ(page->graph->prof.states[i], want.states[i]);
        // High is the one level that the headline counts in this matrix.
        const QStringList labels{"High"};
        EXPECT_EQ(page->tiles->text(), RC::headline_text(c.what, labels, R::high_counts(*study, c.what, f)));
        for (QString s : {"inherent", "current"}) {
            const auto g = R::grid(R::points(*study, s, c.what, f));
            ASSERT_TRUE(page->plot(s)->cells.has_value());
            ASSERT_EQ(page->plot(s)->cells->cells.size(), g.cells.size());
            for (std::size_t i = 0; i < g.cells.size(); ++i) {
                EXPECT_EQ(page->plot(s)->cells->cells[i].first, g.cells[i].first);
                EXPECT_EQ(page->plot(s)->cells->cells[i].second.size(), g.cells[i].second.size());
            }
        }
        // The fixture's study has no residual ranking set, so this plot holds no grid at all,
        // which is not the same as a grid with empty cells.
        EXPECT_FALSE(page->plot("residual")->cells.has_value());
        EXPECT_EQ(row_count(page), int(R::table(*study, c.what, f).size()));
    }
}

// The plots take their points without the scenarios' locations: each cell
// still holds the tally's own points, in its order, under every filter and
// in the residual state too.
TEST(PagePlots, EachCellHoldsTheTallysPointsOfItsState) {
    auto study = hzn::testkit::build_study({.nodes = 3, .items = 2, .causes = 2, .consequences = 3, .recs = 8});
    hzn::columns::add_ranking_set(*study, "hazop", "Residual");
    // The result is a pair of keys into a consequence's custom values, one for each of the two
    // residual ranks. It is empty when the method has no such set, hence the check before it is
    // used.
    const auto set = R::residual_set(*study, "hazop");
    ASSERT_TRUE(set);
    int k = 0;
    for (const auto& row : hzn::study::rows(*study)) {   // some rows ranked after the actions, one as a text
        ++k;
        // Every third row stays unranked. The others get 2 to 4 or 1 under the first key and,
        // under the second, the text "2" for odd k or the number 3 for even k. So k = 1 stores 2
        // and "2", k = 2 stores 3 and 3, and k = 4 stores 1 and 3.
        if (k % 3 == 0) continue;
        row.consequence->custom[set->first.toStdString()] = 1 + k % 4;
        row.consequence->custom[set->second.toStdString()] = k % 2 ? hzn::json("2") : hzn::json(3);
    }
    study->nodes[1]->number = "Area 7";
    FakeController ctl(study);
    // The host is declared after the controller and is therefore destroyed before it, the same
    // order that TearDown() keeps. The page is added to the host, and nothing in the test deletes
    // it.
    FakeHost host(&ctl);
    auto* page = new RiskTallyView(&ctl, &host);
    host.add_page("profile", page);
    page->reload();
    const QString category = study->risk_matrix && !study->risk_matrix->categories.isEmpty()
                                 ? study->risk_matrix->categories.front()
                                 : QString();
    QStringList labels;   // of the levels the headline counts
    // The tally names the high levels by code, but the headline prints labels. They are collected
    // in matrix order because the expected text lists them in that order.
    const QStringList high = R::high_levels(*study);
    for (const auto& lv : study->risk_matrix->levels)
        if (lv && high.contains(lv->code)) labels << lv->label;
    struct F { QString what, method, node, cat; };
    const std::vector<F> cases = {
        {"scenarios", "", "", ""},        {"scenarios", "hazop", "", ""}, {"scenarios", "", study->nodes[1]->id, ""},
        {"scenarios", "", "", category}, {"actions", "", "", ""},        {"actions", "", study->nodes[2]->id, ""},
    };
    // The page keeps its filters from one case to the next, so each case sets all four boxes,
    // including those it wants empty.
    for (const auto& c : cases) {
        SCOPED_TRACE((c.what + " " + c.method + " " + c.node + " " + c.cat).toStdString());
        choose(page->what_cb, c.what);
        choose(page->method_cb, c.method);
        choose(page->node_cb, c.node);
        choose(page->cat_cb, c.cat);
        const R::Filters f{c.method, c.node, c.cat};
        for (const QString& s : R::STATES) {
            SCOPED_TRACE(s.toStdString());
            const R::Grid want = R::grid(R::points(*study, s, c.what, f));
            const auto& got = page->plot(s)->cells;
            ASSERT_TRUE(got.has_value());
            ASSERT_EQ(got->cells.size(), want.cells.size());
            for (std::size_t i = 0; i < want.cells.size(); ++i) {
                EXPECT_EQ(got->cells[i].first, want.cells[i].first);
                const auto& a = got->cells[i].second;
                const auto& b = want.cells[i].second;
                // The sizes must agree before the points are compared by index, or the loop below
                // could read past the end of the shorter list.
                ASSERT_EQ(a.size(), b.size());
                for (std::size_t j = 0; j < a.size(); ++j) {
                    EXPECT_EQ(a[j].kind, b[j].kind);
                    EXPECT_EQ(a[j].ref, b[j].ref);
                    EXPECT_EQ(a[j].text, b[j].text);
                    EXPECT_EQ(a[j].obj_id, b[j].obj_id);
                    EXPECT_EQ(a[j].sev, b[j].sev);
                    EXPECT_EQ(a[j].lik, b[j].lik);
                    // This compares pointers: both sides must refer to the same level object of
                    // the matrix, not just to levels with equal contents.
                    EXPECT_EQ(a[j].level, b[j].level);
                }
            }
        }
        EXPECT_EQ(page->tiles->text(), RC::headline_text(c.what, labels, R::high_counts(*study, c.what, f)));
    }
}

// The item table reads its cells from the tally's rows when they are shown:
// every cell of a built study with a residual set, under a filter and behind
// a chosen cell, is the row's text, tooltip and level colours.
TEST(PageTable, EveryCellIsItsTallyRowsUnderFiltersAndAChosenCell) {
    auto study = hzn::testkit::build_study({.nodes = 3, .items = 2, .causes = 2, .consequences = 3, .recs = 8});
    hzn::columns::add_ranking_set(*study, "hazop", "Residual");
    const auto set = R::residual_set(*study, "hazop");
    ASSERT_TRUE(set);
    int k = 0;
    // This loop leaves k at the number of rows, and the next one counts down from there. With four
    // rows, the first key is set on rows 1, 2 and 4 and the second on rows 2 and 4. Row 1 is then
    // half ranked, row 3 unranked and the other two complete.
    for (const auto& row : hzn::study::rows(*study))
        if (++k % 3) row.consequence->custom[set->first.toStdString()] = 1 + k % 4;   // half ranked: no level
    for (const auto& row : hzn::study::rows(*study))
        if (k-- % 2) row.consequence->custom[set->second.toStdString()] = 2;
    // One level gets a colour that cannot be used, so that cells of this level take the uncoloured
    // branch of the checks below.
    study->risk_matrix->levels.front()->color = "not a colour";
    FakeController ctl(study);
    FakeHost host(&ctl);
    auto* page = new RiskTallyView(&ctl, &host);
    host.add_page("profile", page);
    // The table tab has to be in front, because the table is filled only while it is shown.
    page->tabs->setCurrentWidget(page->table);
    page->reload();
    struct C { QString what, node; std::optional<std::pair<QString, Cell>> cell; };
    // The last case takes its cell from the current ranks of the first row, so at least that row
    // is behind it. Only when that row has no severity does it fall back to S1 L1.
    const std::vector<C> cases = {
        {"scenarios", "", std::nullopt},
        {"scenarios", study->nodes[1]->id, std::nullopt},
        {"actions", "", std::nullopt},
        {"scenarios", "", std::make_pair(QString("current"), R::table(*study)[0].current->sev
                                                                  ? Cell{*R::table(*study)[0].current->sev,
                                                                         *R::table(*study)[0].current->lik}
                                                                  : Cell{1, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.what + " " + c.node + (c.cell ? " cell" : "")).toStdString());
        choose(page->what_cb, c.what);
        choose(page->node_cb, c.node);
        // The cell is chosen after the filters, and the expected rows are built in the same order:
        // first the filtered table, then the cell.
        if (c.cell) page->_clicked(c.cell->first, c.cell->second);
        std::vector<R::TableRow> want = R::table(*study, c.what, R::Filters{QString(), c.node, QString()});
        if (c.cell)
            std::erase_if(want, [&](const R::TableRow& r) {
                // A row is behind the cell only if it has a point in that state with both ranks
                // set and equal to the cell's. Half-ranked rows belong to no cell and drop out.
                const auto& p = r.state(c.cell->first);
                return !(p && p->sev && p->lik && Cell{*p->sev, *p->lik} == c.cell->second);
            });
        // An empty expectation would let the row loop pass without checking a single cell.
        ASSERT_FALSE(want.empty());
        ASSERT_EQ(row_count(page), int(want.size()));
        ASSERT_EQ(page->table->model()->columnCount(), 6);
        for (int i = 0; i < row_count(page); ++i) {
            SCOPED_TRACE(i);
            const R::TableRow& r = want[std::size_t(i)];
            EXPECT_EQ(text_at(page, i, 0), r.ref);
            EXPECT_EQ(text_at(page, i, 1), r.text);
            EXPECT_EQ(text_at(page, i, 5), RC::where_text(r.extra));
            EXPECT_EQ(shown(page, i, 1, Qt::ToolTipRole).toString(), r.text);
            EXPECT_EQ(shown(page, i, 5, Qt::ToolTipRole).toString(), RC::where_text(r.extra));
            // The flags must be exactly these two: a cell can be selected but not edited in place.
            for (int j = 0; j < 6; ++j) EXPECT_EQ(page->table->model()->flags(page->table->model()->index(i, j)),
                                                   Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // Columns 2 to 4 follow the order of the states, so column j shows state j - 2.
            for (int j = 2; j <= 4; ++j) {
                const auto& p = r.state(R::STATES[j - 2]);
                EXPECT_EQ(text_at(page, i, j), RC::state_text(p));
                EXPECT_FALSE(shown(page, i, j, Qt::ToolTipRole).isValid());
                // The leading "#" is required as well, since Qt also accepts names such as "green"
                // as valid colours, and the page gives those no fill.
                const bool coloured = p && p->level && QColor::isValidColorName(p->level->color) &&
                                      p->level->color.startsWith('#');
                const QBrush bg = brush_at(page, i, j, Qt::BackgroundRole);
                const QBrush fg = brush_at(page, i, j, Qt::ForegroundRole);
                if (coloured) {
                    EXPECT_EQ(bg.color().name(), QColor(p->level->color).name());
                    EXPECT_EQ(fg.color().name(), R::ink_for(p->level->color));
                } else {
                    EXPECT_EQ(bg.style(), Qt::NoBrush);
                    EXPECT_EQ(fg.style(), Qt::NoBrush);
                }
            }
            EXPECT_FALSE(shown(page, i, 0, Qt::ToolTipRole).isValid());
        }
        // A chosen cell outlasts filter changes, so it is cleared here to leave the whole table
        // for whatever case comes next.
        if (c.cell) page->_clicked(c.cell->first, std::nullopt);
    }
    EXPECT_EQ(page->table->model()->headerData(5, Qt::Horizontal).toString(), "Where");
}

TEST_F(Page, HeadlineWithoutResidualSetAndLegendPerMode) {
    page->reload();
    EXPECT_EQ(plain(page->tiles->text()),
              "Scenarios at High: Inherent risk: 2 → Current risk: 0 → Residual risk: none");
    // isHidden() tells whether the button itself was hidden. isVisible() would be false in any
    // case, because the page is not on screen in this test.
    EXPECT_FALSE(page->add_res->isHidden());
    EXPECT_TRUE(page->legend->text().startsWith("<span style='color:#52514e'>Risk level:</span>"));
    choose(page->mode_cb, "heat");
    // Fullest cell over the plots holds 1: steps 0 and 1.
    EXPECT_EQ(page->legend->text(), RC::heat_legend_text("scenarios", 1));
}

// ---------------------------------------------------------------- cells, table, open

TEST_F(Page, TheTableIsFilledWhenItsTabIsShownNotBehindTheGraph) {
    page->tabs->setCurrentWidget(page->graph);
    page->reload();
    EXPECT_EQ(row_count(page), 0);
    EXPECT_EQ(page->table_note->text(), RC::ALL_ITEMS_NOTE);
    page->tabs->setCurrentWidget(page->table);
    ASSERT_EQ(row_count(page), 3);
    EXPECT_EQ(text_at(page, 0, 0), R::table(*study)[0].ref);
    // A change while the graph is shown is in the table once it is shown again.
    page->tabs->setCurrentWidget(page->graph);
    // This removes Spill, the last consequence of the first node, and leaves two scenarios.
    n1->items[0]->causes[0]->consequences.pop_back();
    page->refresh();
    // The refresh updates the page but leaves the hidden table with its three old rows; they are
    // replaced when its tab comes to the front.
    EXPECT_EQ(row_count(page), 3);
    page->tabs->setCurrentWidget(page->table);
    EXPECT_EQ(row_count(page), 2);
    // Showing it again without a change fills nothing.
    const int fills = page->table_fills;
    page->tabs->setCurrentWidget(page->graph);
    page->tabs->setCurrentWidget(page->table);
    // The row count alone could not tell a skipped fill from a repeated one with the same result,
    // so the fills themselves are counted.
    EXPECT_EQ(page->table_fills, fills);
    EXPECT_EQ(row_count(page), 2);
}

TEST_F(Page, TableRowsShareOneHeightAndLongTextsKeepTheirWholeText) {
    // The text is far wider than a column and has a line break. Either could make a row taller if
    // heights followed the contents.
    const QString long_text = QString("Overpressure of the vessel ").repeated(12) + "\nsecond line";
    n1->items[0]->causes[0]->consequences[0]->text = long_text;
    page->reload();
    ASSERT_EQ(row_count(page), 3);
    EXPECT_FALSE(page->table->wordWrap());
    // Fixed mode keeps the row height independent of the texts, so no row has to be measured.
    EXPECT_EQ(page->table->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
    int row = -1;
    for (int r = 0; r < 3; ++r)
        if (text_at(page, r, 1) == long_text) row = r;
    // The row is looked up by its full text, so finding it also shows that the model does not
    // shorten the text. The tooltip then has to carry the same text.
    ASSERT_GE(row, 0);
    EXPECT_EQ(shown(page, row, 1, Qt::ToolTipRole).toString(), long_text);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(page->table->rowHeight(r), page->table->verticalHeader()->defaultSectionSize());
        EXPECT_EQ(shown(page, r, 5, Qt::ToolTipRole).toString(), text_at(page, r, 5));
    }
    EXPECT_GE(page->table->rowHeight(0), page->table->fontMetrics().height());
}

TEST_F(Page, ChosenCellFiltersTableAndStaysAcrossRefresh) {
    page->reload();
    ASSERT_EQ(row_count(page), 3);
    EXPECT_EQ(page->table_note->text(), RC::ALL_ITEMS_NOTE);
    EXPECT_EQ(text_at(page, 0, 0), R::table(*study)[0].ref);
    EXPECT_EQ(text_at(page, 0, 1), "Overpressure");
    EXPECT_EQ(text_at(page, 0, 2), "High  (S3·L3)");
    EXPECT_EQ(brush_at(page, 0, 2, Qt::BackgroundRole).color().name(), "#d93025");
    EXPECT_EQ(brush_at(page, 0, 2, Qt::ForegroundRole).color().name(), R::ink_for("#d93025"));
    EXPECT_EQ(text_at(page, 0, 4), "");
    EXPECT_EQ(text_at(page, 0, 5), R::table(*study)[0].extra["location"].get<std::string>().c_str());

    // Another tab is brought to the front first, so that the next check shows the click itself
    // switching to the table.
    page->tabs->setCurrentIndex(0);
    page->_clicked("current", Cell{1, 1});
    EXPECT_EQ(page->tabs->currentWidget(), page->table);
    EXPECT_EQ(page->plot("current")->selected, (Cell{1, 1}));
    EXPECT_EQ(page->plot("inherent")->selected, std::nullopt);
    ASSERT_EQ(row_count(page), 1);
    EXPECT_EQ(text_at(page, 0, 1), "Spill");
    EXPECT_TRUE(page->table_note->text().startsWith("Showing 1 in current risk cell S 1 × L 1 (Low)."));

    // A filter change keeps the chosen cell; the cell then lists none of the hazop rows.
    choose(page->method_cb, "whatif");
    EXPECT_EQ(page->plot("current")->selected, (Cell{1, 1}));
    // Spill, the only scenario at S1 L1 in the current state, belongs to the HAZOP node, so the
    // What-If filter leaves the cell empty without clearing the choice.
    EXPECT_EQ(row_count(page), 0);
    EXPECT_TRUE(page->table_note->text().startsWith("Showing 0 in current risk cell"));
    choose(page->method_cb, "");

    // Another plot's cell moves the choice; a press on nothing clears it.
    page->_clicked("inherent", Cell{3, 3});
    // There is one choice for all plots together: choosing a cell in one plot takes the selection
    // away from the other.
    EXPECT_EQ(page->plot("current")->selected, std::nullopt);
    EXPECT_EQ(page->plot("inherent")->selected, (Cell{3, 3}));
    EXPECT_EQ(row_count(page), 1);
    page->tabs->setCurrentIndex(0);
    // Clearing the choice also brings the table to the front, just as choosing a cell does.
    page->_clicked("inherent", std::nullopt);
    EXPECT_EQ(page->tabs->currentWidget(), page->table);
    EXPECT_EQ(page->plot("inherent")->selected, std::nullopt);
    EXPECT_EQ(row_count(page), 3);
    EXPECT_EQ(page->table_note->text(), RC::ALL_ITEMS_NOTE);
}

TEST_F(Page, PressOnAPlotReachesTheTable) {
    page->reload();
    RC::MatrixPlot* p = page->plot("inherent");
    // Painting works out the cell rectangles. Without this call there would be none to look up,
    // and the press would have no target.
    render(p, {400, 320});
    QRectF r;
    for (const auto& [k, rr] : p->_rects)
        if (k == Cell{3, 2}) r = rr;
    // A real mouse event goes through the plot's own hit test and its link to the page, which the
    // tests that call _clicked() directly pass by.
    QTest::mousePress(p, Qt::LeftButton, {}, r.center().toPoint());
    ASSERT_TRUE(page->_cell.has_value());
    EXPECT_EQ(page->_cell->second, (Cell{3, 2}));
    ASSERT_EQ(row_count(page), 1);
    EXPECT_EQ(text_at(page, 0, 1), "Fire");
}

TEST_F(Page, ActionRowsAndOpeningRows) {
    page->reload();
    choose(page->what_cb, "actions");
    ASSERT_EQ(row_count(page), 2);
    EXPECT_EQ(text_at(page, 0, 0), "REC-001");
    EXPECT_EQ(text_at(page, 0, 5), "Not issued · Ops");
    EXPECT_EQ(text_at(page, 1, 5), "Issued · Ops");

    // Only Spill sits at inherent S2 L1, so the table keeps only its action, REC-002, which now
    // stands in row 0.
    page->_clicked("inherent", Cell{2, 1});
    ASSERT_EQ(row_count(page), 1);
    // The double click lands in a state column, since any column opens its row. Rows are counted
    // in the filtered table: row 0 is the study's second recommendation, while -1 and 1 lie
    // outside and open nothing.
    emit page->table->doubleClicked(page->table->model()->index(0, 3));
    page->_open(-1, 0);
    page->_open(1, 0);   // only one row is shown now
    EXPECT_EQ(host->gotos, QStringList{study->recommendations[1]->id});
}

TEST_F(Page, StateCellOfLevelColourThatIsNoHexIsUncoloured) {
    // Only the colour is unusable: the level still gives its label and ranks in the cell, and the
    // fill and the ink are left out together.
    study->risk_matrix->levels[2]->color = "javascript:red";
    page->reload();
    EXPECT_EQ(text_at(page, 0, 2), "High  (S3·L3)");
    EXPECT_EQ(brush_at(page, 0, 2, Qt::BackgroundRole).style(), Qt::NoBrush);
    EXPECT_EQ(brush_at(page, 0, 2, Qt::ForegroundRole).style(), Qt::NoBrush);
    EXPECT_FALSE(page->legend->text().contains("javascript"));
}

// ---------------------------------------------------------------- residual ranking set

TEST_F(Page, AddResidualSetAddsOnlyWhereMissing) {
    hzn::columns::add_ranking_set(*study, "whatif", "Residual");
    ASSERT_TRUE(R::residual_set(*study, "whatif"));
    page->reload();
    // The button goes away as soon as any method has a residual set, even though two are still
    // without one; the call below therefore goes straight to the handler.
    EXPECT_TRUE(page->add_res->isHidden());   // one method has a set already
    const auto whatif_before = R::residual_set(*study, "whatif");
    const int before = page->refreshes;

    // Each method is looked at separately: HAZOP and HAZID gain a set, and What-If keeps the
    // column keys it had. However many sets are added, there is one structural change, one layout
    // change, one status text and one refresh.
    page->_add_residual();
    EXPECT_TRUE(R::residual_set(*study, "hazop"));
    EXPECT_TRUE(R::residual_set(*study, "hazid"));
    EXPECT_EQ(R::residual_set(*study, "whatif"), whatif_before);   // left as it was
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(host->layout_changes, 1);
    EXPECT_EQ(ctl->statuses, QStringList{"Residual S / L / R columns added to the worksheets: rank the rows as "
                                         "they will be once the actions are done."});
    EXPECT_EQ(page->refreshes, before + 1);

    // Again with every set in place: nothing added, still marked, reported and refreshed.
    const auto cols = hzn::store::study_json(*study);
    // Comparing the whole study as JSON catches a duplicated column set as well as any other
    // change the second call might make.
    page->_add_residual();
    EXPECT_EQ(hzn::store::study_json(*study), cols);
    EXPECT_EQ(ctl->structurals, 2);
    EXPECT_EQ(ctl->statuses.size(), 2);
    EXPECT_EQ(page->refreshes, before + 2);
}

TEST_F(Page, ResidualPlotFillsOnceASetExists) {
    page->reload();
    EXPECT_FALSE(page->add_res->isHidden());
    EXPECT_FALSE(page->plot("residual")->cells.has_value());
    // The new set changes the page at once, without another reload: the button disappears and the
    // residual plot goes from no grid to a grid.
    page->add_res->click();
    EXPECT_TRUE(page->add_res->isHidden());
    ASSERT_TRUE(page->plot("residual")->cells.has_value());
    // Rows with a recommendation and no residual rank are left out; "Spill" has its action too.
    EXPECT_TRUE(page->graph->prof.at("residual").has_value());
    // The headline moves from "none" to 0: the state can now be counted, but no row has been given
    // residual ranks yet.
    EXPECT_TRUE(plain(page->tiles->text()).endsWith("Residual risk: 0"));
}

// ---------------------------------------------------------------- a built study

TEST(PageRegistry, ProfilePageIsRegisteredAndShowsABuiltStudy) {
    // Registration has to come before the lookup, which finds the page by its key. The page is
    // then built through the registered factory, and the cast confirms which type it returns.
    RC::register_pages();
    const hzn::ui::host::PageInfo* info = nullptr;
    for (const auto& p : hzn::ui::host::registered_pages())
        if (p.key == "profile") info = &p;
    ASSERT_TRUE(info);
    auto study = hzn::testkit::build_study({});
    FakeController ctl(study);
    FakeHost host(&ctl);
    QWidget* w = info->make(&ctl, &host);
    auto* page = dynamic_cast<RiskTallyView*>(w);
    ASSERT_TRUE(page);
    host.add_page("profile", w);
    page->tabs->setCurrentWidget(page->table);
    page->reload();
    EXPECT_EQ(row_count(page), hzn::testkit::row_count({}));
    const auto want = R::high_counts(*study);
    EXPECT_TRUE(page->tiles->text().contains("Inherent risk: <b>" + QString::number(*want.at("inherent")) + "</b>"));
}

TEST_F(Page, NoteShowsLevelLabelAsPlainText) {
    study->risk_matrix->levels[0]->label = "<b>Low</b>";
    page->reload();
    page->_clicked("current", Cell{1, 1});
    // The note is plain text, so the label appears in it exactly as typed. The legend is rich text
    // and has to escape the same label.
    EXPECT_EQ(page->table_note->textFormat(), Qt::PlainText);
    EXPECT_TRUE(page->table_note->text().contains("(<b>Low</b>)"));
    EXPECT_TRUE(page->legend->text().contains("&lt;b&gt;Low&lt;/b&gt;"));
}

TEST_F(Page, EditsElsewhereShowOnceThePageIsShownAgain) {
    page->reload();
    EXPECT_TRUE(plain(page->tiles->text()).startsWith("Scenarios at High: Inherent risk: 2 →"));
    const int before = page->refreshes;
    // A worksheet edit while the page is hidden: nothing is recomputed yet.
    auto spill = study->nodes[0]->items[0]->causes[0]->consequences[1];
    // The values are changed directly in the study, which tells the page nothing; touch() below is
    // what announces the edit.
    spill->severity = 3;   // S2 L1 (Low) becomes S3 L3 (High)
    spill->likelihood = 3;
    ctl->touch();
    EXPECT_EQ(page->refreshes, before);
    host->show();
    // Going to the page makes up for the missed edit with a single refresh, which lifts the
    // inherent count from 2 to 3.
    host->go("profile");
    EXPECT_EQ(page->refreshes, before + 1);
    EXPECT_TRUE(plain(page->tiles->text()).startsWith("Scenarios at High: Inherent risk: 3 →"));
    // On screen, an edit refreshes once the event loop runs; the page's own change does not run twice.
    page->_add_residual();
    const int after = page->refreshes;
    // The wait lets queued work run. _add_residual() has already refreshed the page itself, so a
    // refresh still queued for that same change would show up here as one too many.
    QTest::qWait(20);
    EXPECT_EQ(page->refreshes, after);
    spill->likelihood = 1;   // S3 L1: Medium
    ctl->touch();
    // The refresh after touch() is queued and not run inside the call, so the count can be checked
    // only after the event loop has had a turn.
    QTest::qWait(20);
    EXPECT_EQ(page->refreshes, after + 1);
    EXPECT_TRUE(plain(page->tiles->text()).startsWith("Scenarios at High: Inherent risk: 2 →"));
    host->hide();
}
