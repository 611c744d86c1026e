// The risk matrix page: construction and reload, the cell grid and method,
// severity and likelihood levels, risk levels, categories, new / example /
// company matrix, and the commands the command centre calls.
#include "core/text.h"
#include "hzn/risk.h"
#include "hzn/store.h"
#include "hzn/ui/matrix_editor.h"
#include "hzn/ui/page_ops.h"
#include "support/builder.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QImage>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTableWidget>
#include <gtest/gtest.h>
#include <functional>

using namespace hzn;
using hzn::model::LikelihoodLevel;
using hzn::model::Ptr;
using hzn::model::RiskLevel;
using hzn::model::RiskMatrix;
using hzn::model::SeverityLevel;
using hzn::model::Study;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::ui::matrix_editor::MatrixEditor;
using hzn::ui::matrix_editor::NewMatrixDialog;
using hzn::ui::widgets::ListTable;

namespace {

// Sets just rank and label and leaves the score unset. The product case "13  H" in
// GridTextsAndStylesPerMethod shows what that means: severity 13 without a score counts as 13, so
// the rank stands in for a score that is absent.
Ptr<SeverityLevel> sev(int rank, const QString& label) {
    auto s = std::make_shared<SeverityLevel>();
    s->rank = rank;
    s->label = label;
    return s;
}
Ptr<LikelihoodLevel> lik(int rank, const QString& label) {
    auto l = std::make_shared<LikelihoodLevel>();
    l->rank = rank;
    l->label = label;
    return l;
}
// The code doubles as the label. Without bounds the level has no score band, as the "X" level of
// DeletingARiskLevel and the levels of FreeCodes; a test that scores cells has to pass both ends.
Ptr<RiskLevel> level(const QString& code, const QString& color, std::optional<double> lo = {},
                     std::optional<double> hi = {}) {
    auto l = std::make_shared<RiskLevel>();
    l->code = code;
    l->label = code;
    l->color = color;
    l->min_score = lo;
    l->max_score = hi;
    return l;
}

// Every worksheet consequence of the study.
std::vector<Ptr<model::Consequence>> rows_of(const Study& s) {
    // The pointers are shared with the study, so a caller sees later changes to the rows. The
    // order is that of the worksheet (node, item, cause, consequence);
    // NewMatrixReplacesOnlyAfterYes relies on it to compare rows with ranks it saved by index.
    std::vector<Ptr<model::Consequence>> out;
    for (const auto& n : s.nodes)
        for (const auto& i : n->items)
            for (const auto& c : i->causes)
                for (const auto& q : c->consequences) out.push_back(q);
    return out;
}

// The level code of every row (before and after safeguards), "-" for none.
QStringList row_levels(const Study& s) {
    QStringList out;
    for (const auto& q : rows_of(s)) {
        // The levels are looked up in the matrix the study has at this moment, so calling this
        // before and after an edit shows whether matrix and rows still agree. A row ranked before
        // safeguards but not after reads like "H/-". The study must have a matrix, as the pointer
        // is dereferenced.
        auto a = risk::level_for(*s.risk_matrix, q->severity, q->likelihood);
        auto b = risk::level_for(*s.risk_matrix, q->severity_m, q->likelihood_m);
        out << (a ? a->code : "-") + "/" + (b ? b->code : "-");
    }
    return out;
}

// Holds a page on a fake controller with a built study. A test typically puts a matrix in with
// use(), queues the answers the page will ask for, works the widgets, then checks three things:
// the matrix through mat(), the controller's recorded calls, and the prompts shown. Widgets are
// driven by setting their values, so Qt's signals run the page's own handlers, synchronously and
// without an event loop.
class MatrixPage : public ::testing::Test {
protected:
    void SetUp() override {
        ctl = std::make_unique<FakeController>(testkit::build_study());
        page = std::make_unique<MatrixEditor>(ctl.get());
        // The constructor reads nothing from the study, so without this reload the tables would
        // still be null and the grid empty.
        page->reload();
    }
    void TearDown() override {
        // The page goes first because it holds a raw pointer to the controller. Widgets handed to
        // deleteLater() would otherwise linger, since no event loop runs between tests; sending
        // the deferred deletes by hand destroys them while the controller still exists.
        page.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(prompts.unanswered, 0) << prompts.log().toStdString();
    }

    // Goes through the study on each call, so it follows a matrix that was replaced by a button,
    // an undo or use(). A reference kept from before such a replacement would still point at the
    // former matrix.
    RiskMatrix& mat() { return *ctl->study()->risk_matrix; }
    // Puts a matrix in the study (as another file would) and reloads.
    void use(Ptr<RiskMatrix> m) {
        // The counters are cleared after the reload, so what a test counts starts with its own
        // first action. A test about the calls a reload makes has to set the matrix itself and
        // call reset_counts() before reloading.
        ctl->study()->risk_matrix = std::move(m);
        page->reload();
        reset_counts();
    }
    void reset_counts() {
        // Clears the prompts as well, so prompts.shown counts from here; queue answers after
        // use(), not before. The controller's reverts counter is not covered, and a test that
        // checks it must zero it itself.
        ctl->touches = ctl->structurals = 0;
        ctl->calls.clear();
        ctl->statuses.clear();
        prompts.clear();
    }
    QWidget* at(int r, int c) {
        // Row 0 holds the likelihood headers and column 0 the severity headers, with the highest
        // severity in row 1. An empty position gives null, as (0, 0) does. Ask again after a
        // change that may rebuild the grid, because the widget got earlier may have been replaced.
        auto* it = page->grid_box->itemAtPosition(r, c);
        return it ? it->widget() : nullptr;
    }
    // The colour a grid cell's style sheet gives the box or label itself,
    // "" without one.
    static QString fill_of(QWidget* w) {
        // Matches from the start of the sheet but not to its end, so rules for other parts may
        // follow. "QComboBox { background:#fde68a; padding:3px; }" gives "#fde68a". A sheet of
        // another form also gives "", which is why a test for no colour at all compares the whole
        // style sheet with an empty string.
        static const QRegularExpression own(R"(^(QComboBox|QLabel) \{ background:(#[0-9A-Fa-f]{6}); padding:3px; \})");
        const auto m = own.match(w->styleSheet());
        return m.hasMatch() ? m.captured(2) : QString();
    }
    QString text_at(int r, int c) {
        if (auto* l = qobject_cast<QLabel*>(at(r, c))) return l->text();
        if (auto* cb = qobject_cast<QComboBox*>(at(r, c))) return cb->currentText();
        return "<none>";
    }
    // Types text into a table cell as the user would.
    static void type(ListTable* t, int row, int col, const QString& text) {
        // A failed assertion leaves this helper but not the calling test, and it needs the void
        // return type. Setting the text emits the table's change signal, which runs the page's
        // handler before setText() returns, so the model can be checked right after. The handler
        // may also put another text back.
        ASSERT_NE(t->table->item(row, col), nullptr);
        t->table->item(row, col)->setText(text);
    }
    static int col_of(ListTable* t, const QString& attr) {
        // Finds the column by its attribute, so tests do not depend on the order of columns or on
        // how many categories add one. A missing attribute gives -1, for which type() finds no
        // item and fails.
        for (int i = 0; i < int(t->columns().size()); ++i)
            if (t->columns()[size_t(i)].attr == attr) return i;
        return -1;
    }
    QPushButton* button(const QString& text) {
        // Compares the whole text, including "…" and the arrows, and takes the first match in the
        // order findChildren gives. It returns null when no button matches, so renaming a button
        // on the page means changing the tests that press it.
        for (auto* b : page->findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }
    // A 3 × 2 lookup matrix: severities 1, 3, 13; likelihoods 1, 3.
    static Ptr<RiskMatrix> small() {
        // The ranks have gaps so that a rank cannot be mistaken for an index: severity 13 has
        // index 2 and stands in grid row 1. The stored cells also differ from the scores: "3,3"
        // holds H, while 3 × 3 = 9 falls in the band of M. A test can thus tell which method
        // filled a cell.
        auto m = std::make_shared<RiskMatrix>();
        m->name = "Small";
        m->severities = {sev(1, "Low"), sev(3, "Mid"), sev(13, "Top")};
        m->likelihoods = {lik(1, "Rare"), lik(3, "Often")};
        m->levels = {level("L", "#c7ecc7", 1, 3), level("M", "#fde68a", 4, 9), level("H", "#f6c2bf", 10, 99)};
        m->cells = {{"1,1", "L"}, {"1,3", "L"}, {"3,1", "M"}, {"3,3", "H"}, {"13,1", "H"}, {"13,3", "H"}};
        return m;
    }

    // Members are destroyed in reverse order, so the page goes before the controller it points to,
    // and the prompter outlives both.
    ScriptedPrompter prompts;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<MatrixEditor> page;
};

// ---------------------------------------------------------------- construction and reload

TEST_F(MatrixPage, ConstructionReadsNothingAndBuildsTheWidgets) {
    FakeController other;   // a bare study: construction must not look at it
    MatrixEditor fresh(&other);
    EXPECT_TRUE(other.calls.isEmpty());
    EXPECT_FALSE(fresh._loading);
    // The tables are created by reload(), so code that uses them on a page just constructed meets
    // a null pointer.
    EXPECT_EQ(fresh.sev, nullptr);
    EXPECT_TRUE(fresh.status->text().isEmpty());
    EXPECT_TRUE(fresh.problems->text().isEmpty());
    EXPECT_EQ(fresh.grid_box->count(), 0);
    // Each entry carries the stored method name as its data and the readable label as its text.
    // The other tests find an entry with findData(), so the data has to be exactly what
    // RiskMatrix::method holds.
    ASSERT_EQ(fresh.method->count(), model::MATRIX_METHODS.size());
    for (int i = 0; i < fresh.method->count(); ++i) {
        EXPECT_EQ(fresh.method->itemData(i).toString(), model::MATRIX_METHODS[i]);
        EXPECT_EQ(fresh.method->itemText(i), model::label_of(model::MATRIX_METHOD_LABEL, model::MATRIX_METHODS[i]));
    }
    // 0 means that no threshold is set: the spin box shows "never" there instead of a number, and
    // the handler stores it as an empty optional. Severity ranks from 1 to 99 remain for a real
    // threshold.
    EXPECT_EQ(fresh.thr->minimum(), 0);
    EXPECT_EQ(fresh.thr->maximum(), 99);
    EXPECT_EQ(fresh.thr->text(), "never");

    // Eight buttons, four to a row.
    QGridLayout* grid = nullptr;
    // The page's other grid layout holds the buttons. The search keeps the last one that is not
    // the cell grid, so a further grid layout on the page could be picked up here in its place.
    for (auto* g : fresh.findChildren<QGridLayout*>())
        if (g != fresh.grid_box) grid = g;
    ASSERT_NE(grid, nullptr);
    auto text_at = [&](int r, int c) { return qobject_cast<QPushButton*>(grid->itemAtPosition(r, c)->widget())->text(); };
    EXPECT_EQ(text_at(0, 0), "New matrix…");
    EXPECT_EQ(text_at(0, 3), "Import JSON…");
    EXPECT_EQ(text_at(1, 0), "Export JSON…");
    EXPECT_EQ(text_at(1, 3), "Reset to example");
    // The colour button is the third item of the table's own button bar, counted from 0; an item
    // inserted before it shifts this index.
    auto* pick = qobject_cast<QPushButton*>(fresh.lv->bar->itemAt(2)->widget());
    ASSERT_NE(pick, nullptr);
    EXPECT_EQ(pick->text(), "Pick colour…");
}

TEST_F(MatrixPage, ReloadShowsTheMatrixAndWritesNothing) {
    auto m = small();
    // A method the page does not know, as a newer or hand-edited study may have, is shown as the
    // first entry but stays in the matrix as it is. If filling the box wrote back, merely opening
    // the page would change the study.
    m->method = "unknown-method";
    m->categories = {"People", "Assets"};
    m->lopa_severity_threshold = std::nullopt;
    m->is_example = false;
    // Set directly rather than with use(), which would reload and then clear the very calls this
    // test looks for.
    ctl->study()->risk_matrix = m;
    reset_counts();
    page->reload();
    EXPECT_TRUE(ctl->calls.isEmpty());
    EXPECT_EQ(m->method, "unknown-method");
    EXPECT_EQ(page->method->currentIndex(), 0);
    EXPECT_FALSE(m->lopa_severity_threshold.has_value());
    EXPECT_EQ(page->thr->text(), "never");
    ASSERT_EQ(page->cats->count(), 2);
    EXPECT_EQ(page->cats->item(0)->text(), "People");
    EXPECT_EQ(page->cats->item(1)->text(), "Assets");
    EXPECT_TRUE(page->cats->item(1)->flags() & Qt::ItemIsEditable);
    EXPECT_EQ(page->status->text(), "<b>Company matrix</b> in use.");
    ASSERT_NE(page->sev, nullptr);
    EXPECT_EQ(page->sev->table->columnCount(), 6);   // rank, label, score, 2 categories, TMEL
    EXPECT_EQ(page->sev->table->horizontalHeaderItem(3)->text(), "People");
    EXPECT_EQ(page->lik->table->rowCount(), 2);
    EXPECT_EQ(page->lv->table->rowCount(), 3);

    // The same matrix object is changed in place, so this reload shows that fields are read again
    // even when the pointer is the same.
    m->lopa_severity_threshold = 4;
    m->method = "sum";
    m->is_example = true;
    page->reload();
    EXPECT_EQ(page->thr->value(), 4);
    EXPECT_EQ(page->method->currentData().toString(), "sum");
    EXPECT_TRUE(page->status->text().contains("Not confirmed"));
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(MatrixPage, AReplacedMatrixReachesTheTablesOnlyAtReload) {
    auto before = page->lik->items();
    ctl->study()->risk_matrix = small();
    // m() asks the study and so sees the new matrix at once, while the tables stay bound to the
    // levels they were given. Code on the page that mixes the two between a replacement and the
    // reload works on two different matrices.
    EXPECT_EQ(page->m(), ctl->study()->risk_matrix);
    EXPECT_EQ(page->lik->items().size(), before.size());   // still the old matrix's levels
    page->reload();
    EXPECT_EQ(page->lik->items().size(), 2u);
}

// ---------------------------------------------------------------- the cell grid

TEST_F(MatrixPage, LookupGridPlacesHeadersAndCells) {
    auto m = risk::new_matrix(5, 4, "lookup");
    use(m);
    // A 5 by 4 matrix gives 5 × 4 = 20 boxes and 5 + 4 = 9 header labels; the corner stays empty.
    int combos = 0, labels = 0;
    for (int i = 0; i < page->grid_box->count(); ++i) {
        QWidget* w = page->grid_box->itemAt(i)->widget();
        combos += qobject_cast<QComboBox*>(w) != nullptr;
        labels += qobject_cast<QLabel*>(w) != nullptr;
    }
    EXPECT_EQ(combos, 20);
    EXPECT_EQ(labels, 9);
    EXPECT_EQ(at(0, 0), nullptr);
    m->likelihoods[1]->label = "Unlikely";
    m->severities[3]->label = "Major";
    // Refreshes the grid alone, without the tables. Likelihood index 1 is rank 2 and lands in
    // column 2; severity index 3 is rank 4 and, with 5 on top, lands in row 2.
    page->_grid();
    EXPECT_EQ(text_at(0, 2), "2\nUnlikely");
    EXPECT_EQ(text_at(1, 0), "5  Severity 5");   // highest severity on top
    EXPECT_EQ(text_at(2, 0), "4  Major");
    EXPECT_EQ(qobject_cast<QLabel*>(at(0, 1))->alignment(), Qt::AlignCenter);

    auto* cb = qobject_cast<QComboBox*>(at(1, 1));   // severity 5, likelihood 1
    ASSERT_NE(cb, nullptr);
    QStringList entries;
    for (int i = 0; i < cb->count(); ++i) entries << cb->itemText(i);
    // The empty entry comes first and the codes follow in the order of the levels. Index 0
    // therefore means "unassigned", which the last part of this test uses to clear a cell.
    EXPECT_EQ(entries, (QStringList{"", "L", "M", "H", "E"}));
    const QString code = m->cells.at("5,1");
    EXPECT_EQ(cb->currentText(), code);
    EXPECT_EQ(fill_of(cb), risk::level_by_code(*m, code)->color);
    EXPECT_TRUE(ctl->calls.isEmpty()) << "a rebuild makes no controller call";

    // Choosing a code stores it under the cell's key, severity first.
    cb->setCurrentText("E");
    EXPECT_EQ(m->cells.at("5,1"), "E");
    EXPECT_EQ(ctl->calls, QStringList{"touch"});
    auto* again = qobject_cast<QComboBox*>(at(1, 1));
    ASSERT_NE(again, nullptr);
    // The grid keeps its shape, so the box stays (with the focus it may
    // hold) and shows what the cell now holds, in the new code's colour.
    EXPECT_EQ(again, cb);
    EXPECT_EQ(again->currentText(), "E");
    EXPECT_EQ(fill_of(again), risk::level_by_code(*m, "E")->color);
    // The empty entry removes the key instead of storing an empty code, so a cleared cell and one
    // that was never filled look the same in the matrix.
    again->setCurrentIndex(0);
    EXPECT_EQ(m->cells.count("5,1"), 0u);
    EXPECT_EQ(ctl->touches, 2);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST_F(MatrixPage, GridTextsAndStylesPerMethod) {
    auto m = small();
    // A score takes the place of the rank in the arithmetic but not in the grid position or the
    // cell key: severity 3 still stands in row 2 and is stored under "3,1", while its product with
    // likelihood 1 is 4 × 1 = 4.
    m->severities[1]->score = 4;     // severity 3 scores 4
    m->likelihoods[1]->score = 0.5;  // likelihood 3 scores 0.5
    m->levels[1]->max_score = 12;    // M covers 4 to 12
    // H has to start above 12 now that M reaches it, or a score such as 12 would lie in two bands.
    // The product 13 × 1 = 13 is then just inside H.
    m->levels[2]->min_score = 13;
    m->cells["3,3"] = "gone";        // a code no level has
    struct Case {
        QString method;
        int row, col;     // grid position: row 1 is severity 13
        QString text;
        QString color;    // "" for no style sheet
    };
    // A score cell reads as the score, two spaces and the code, with "?" for a score outside every
    // band: 1 × 0.5 = 0.5 lies below L, which starts at 1. The sum of the same two, 1.5, lies
    // inside L.
    const std::vector<Case> cases = {
        {"lookup", 2, 1, "M", "#fde68a"},
        {"lookup", 2, 2, "", ""},                    // stored code without a level: empty entry, uncoloured
        {"product", 1, 1, "13  H", "#f6c2bf"},       // 13 × 1
        {"product", 2, 1, "4  M", "#fde68a"},        // 4 × 1
        {"product", 3, 2, "0.5  ?", ""},             // 1 × 0.5: no band
        {"sum", 3, 2, "1.5  L", "#c7ecc7"},          // 1 + 0.5
        {"sum", 2, 1, "5  M", "#fde68a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE((c.method + " " + c.text).toStdString());
        m->method = c.method;
        use(m);
        EXPECT_EQ(text_at(c.row, c.col), c.text);
        QWidget* w = at(c.row, c.col);
        EXPECT_EQ(fill_of(w), c.color);
        // fill_of() also gives "" for a sheet it does not recognise, so an uncoloured cell is
        // checked for having no style sheet whatever.
        if (c.color.isEmpty()) EXPECT_EQ(w->styleSheet(), QString());
        else EXPECT_TRUE(w->styleSheet().startsWith(c.method == "lookup" ? "QComboBox {" : "QLabel {"));
        if (c.method != "lookup") {
            auto* l = qobject_cast<QLabel*>(w);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(l->toolTip(), "Score-based: change scores or bands to change this cell");
            EXPECT_EQ(l->alignment(), Qt::AlignCenter);
        }
    }
    // A colour that is not "#" and six hexadecimal digits never reaches a style sheet.
    m->method = "lookup";
    m->levels[1]->color = "red; background-image:url(x)";
    use(m);
    EXPECT_EQ(at(2, 1)->styleSheet(), QString());
}

// Every widget of a page's cell grid as the user sees it, position by position.
// (A grid layout keeps the rows and columns it once had: `like` gives the
// extent to read.)
std::string grid_look(MatrixEditor& p, const MatrixEditor& like) {
    QStringList out;
    // The count covers what the loop cannot see: positions are read just within the extent of
    // `like`, so a widget left behind outside it would go unnoticed without this line.
    out << QString("count %1").arg(p.grid_box->count());
    for (int r = 0; r < like.grid_box->rowCount(); ++r)
        for (int c = 0; c < like.grid_box->columnCount(); ++c) {
            auto* it = p.grid_box->itemAtPosition(r, c);
            QWidget* w = it ? it->widget() : nullptr;
            QString d = QString("%1,%2 ").arg(r).arg(c);
            // Alignment, text format, tooltip and style sheet are part of the description because
            // an in-place update has to reset them too. A cell that kept the tooltip or colour of
            // its former content would show the right text and still differ from a fresh one.
            if (auto* l = qobject_cast<QLabel*>(w))
                d += "label [" + l->text() + "] tip [" + l->toolTip() + "] align " +
                     QString::number(int(l->alignment())) + " format " + QString::number(int(l->textFormat()));
            else if (auto* cb = qobject_cast<QComboBox*>(w)) {
                QStringList items;
                for (int i = 0; i < cb->count(); ++i) items << cb->itemText(i);
                d += "box [" + items.join("|") + "] at " + QString::number(cb->currentIndex());
            } else if (w)
                d += "other";
            else
                d += "none";
            if (w) d += " sheet [" + w->styleSheet() + "]";
            out << d;
        }
    return out.join("\n").toStdString();
}

// A grid that keeps its shape is updated in place; whatever changed, it
// shows what a page built afresh on the same matrix shows, and its boxes
// store under their own cells.
TEST_F(MatrixPage, GridUpdatedInPlaceMatchesAFreshGrid) {
    auto m = small();
    m->method = "lookup";
    use(m);
    struct Step {
        const char* what;
        std::function<void(RiskMatrix&)> change;
        bool kept;   // the grid keeps its shape, so its widgets stay
    };
    // The steps build on each other: each changes the matrix the previous one left. The grid has
    // to be rebuilt when the method, the ranks or the codes on offer change. "a rank" keeps the 3
    // by 2 size, but the boxes of severity 3 now belong to keys beginning with "5,", so equal size
    // alone is not enough to keep them.
    const std::vector<Step> steps = {
        {"nothing", [](RiskMatrix&) {}, true},
        {"a cell's code", [](RiskMatrix& x) { x.cells["3,1"] = "H"; }, true},
        {"a code no level has", [](RiskMatrix& x) { x.cells["1,3"] = "gone"; }, true},
        {"a cell emptied", [](RiskMatrix& x) { x.cells.erase("13,3"); }, true},
        {"a level's colour", [](RiskMatrix& x) { x.levels[2]->color = "#123456"; }, true},
        {"a colour no sheet takes", [](RiskMatrix& x) { x.levels[1]->color = "red"; }, true},
        {"labels", [](RiskMatrix& x) { x.severities[0]->label = "Lowest"; x.likelihoods[1]->label = "Frequent"; }, true},
        {"a level's code", [](RiskMatrix& x) { x.levels[0]->code = "LL"; }, false},
        {"a new level", [](RiskMatrix& x) { x.levels.push_back(level("X", "#000000", 100, 200)); }, false},
        {"a rank", [](RiskMatrix& x) { x.severities[1]->rank = 5; }, false},
        {"the method", [](RiskMatrix& x) { x.method = "product"; }, false},
        {"a score", [](RiskMatrix& x) { x.severities[2]->score = 2; }, true},
        {"a band", [](RiskMatrix& x) { x.levels[2]->min_score = 2; }, true},
        {"a likelihood less", [](RiskMatrix& x) { x.likelihoods.pop_back(); }, false},
        {"back to lookup", [](RiskMatrix& x) { x.method = "lookup"; }, false},
        {"another matrix", [](RiskMatrix& x) { x = *small(); }, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        QWidget* before = at(1, 1);
        step.change(mat());
        page->reload();
        // Where the shape changes, nothing is asserted about the widgets: they may be replaced or
        // not, as long as the result looks right. `before` may have been deleted by then and must
        // not be dereferenced.
        if (step.kept) {
            EXPECT_EQ(at(1, 1), before);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        MatrixEditor fresh(ctl.get());
        fresh.reload();
        // Both descriptions use the extent of the fresh page, so they list the same positions even
        // when the updated grid still counts a row or column it no longer fills.
        EXPECT_EQ(grid_look(*page, fresh), grid_look(fresh, fresh));
        EXPECT_EQ(page->problems->text(), fresh.problems->text());
        EXPECT_TRUE(ctl->calls.isEmpty()) << "a reload stores nothing";
    }
    // Every box of the updated grid stores under its own cell's key.
    reset_counts();
    mat().method = "lookup";
    page->reload();
    // The rank step had this row under severity 5 for a while. A box still tied to that key would
    // store under "5,3" and leave "3,3" as it was, which no comparison of looks can reveal.
    auto* cb = qobject_cast<QComboBox*>(at(2, 2));   // severity 3, likelihood 3
    ASSERT_NE(cb, nullptr);
    cb->setCurrentText("L");
    EXPECT_EQ(mat().cells.at("3,3"), "L");
    EXPECT_EQ(ctl->touches, 1);
}

// The colour of a lookup cell is the box's own: its drop-down list is
// painted as any list is.
TEST_F(MatrixPage, CellColourStaysOffTheDropDownList) {
    use(small());
    page->resize(900, 700);
    // The list can only be opened and painted on a page that is shown, and the events have to run
    // so that layout and painting take place.
    page->show();
    QCoreApplication::processEvents();
    auto* cb = qobject_cast<QComboBox*>(at(2, 1));   // M, "#fde68a"
    ASSERT_TRUE(cb);
    const QColor cell("#fde68a");
    cb->showPopup();
    QCoreApplication::processEvents();
    QWidget* list = cb->view()->viewport();
    ASSERT_TRUE(list->isVisible());
    const QImage shot = list->grab().toImage();
    // Saving the picture is optional, for looking at the list by eye; the test does not depend on
    // the variable being set.
    if (!qEnvironmentVariable("HZN_LOOK_DIR").isEmpty())
        shot.save(qEnvironmentVariable("HZN_LOOK_DIR") + "/matrix_cell_list.png");
    // Samples every third pixel in both directions. A background fill covers whole areas and is
    // hit many times, so the coarse step loses nothing, and the exact comparison ignores the
    // blended pixels at the edges of letters.
    int coloured = 0;
    for (int y = 0; y < shot.height(); y += 3)
        for (int x = 0; x < shot.width(); x += 3)
            if (shot.pixelColor(x, y) == cell) ++coloured;
    EXPECT_EQ(coloured, 0);
    cb->hidePopup();
}

TEST_F(MatrixPage, HeadersAndLabelsArePlainText) {
    auto m = small();
    m->severities[0]->label = "<b>bold</b>";
    use(m);
    auto* h = qobject_cast<QLabel*>(at(3, 0));
    ASSERT_NE(h, nullptr);
    // QLabel guesses the format of its text by default and would draw this label in bold with the
    // tags gone. Level names are typed by users, so the header must show them letter for letter.
    EXPECT_EQ(h->textFormat(), Qt::PlainText);
    EXPECT_EQ(h->text(), "1  <b>bold</b>");
}

TEST_F(MatrixPage, StatusAndProblemLines) {
    use(small());
    EXPECT_EQ(page->problems->text(), "✓ Every cell resolves to exactly one risk level.");
    auto m = small();
    m->cells.erase("1,1");
    // The code contains a tag on purpose: the problem line is rich text joined with <br>, so codes
    // and labels quoted in a problem have to be escaped before they are joined.
    m->cells["1,3"] = "<i>";   // a code no level has
    m->is_example = true;
    use(m);
    const QStringList found = risk::matrix_problems(*m);
    ASSERT_EQ(found.size(), 2);
    QStringList lines;
    for (const auto& p : found) lines << "⚠ " + text::html_escape(p);
    EXPECT_EQ(page->problems->text(), lines.join("<br>"));
    EXPECT_FALSE(page->problems->text().contains("<i>"));
    EXPECT_EQ(page->status->text(),
              "<b style='color:#b91c1c'>Not confirmed</b>: example or newly generated matrix. Complete it, record its "
              "source, then ‘Mark as company matrix’.");
}

TEST_F(MatrixPage, MethodAndThresholdWriteThroughTheirHandlers) {
    use(small());
    // Changing the method alters how the whole grid is read and is reported as structural, while
    // the threshold below is a plain field and reported as a touch. The stored cells stay although
    // "sum" does not use them, so returning to lookup brings the old grid back.
    page->method->setCurrentIndex(page->method->findData("sum"));
    EXPECT_EQ(mat().method, "sum");
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_NE(qobject_cast<QLabel*>(at(1, 1)), nullptr) << "score labels after the change";
    EXPECT_EQ(mat().cells.size(), 6u) << "cells kept";

    reset_counts();
    page->thr->setValue(3);
    EXPECT_EQ(mat().lopa_severity_threshold, 3);
    page->thr->setValue(0);
    EXPECT_FALSE(mat().lopa_severity_threshold.has_value());
    EXPECT_EQ(ctl->calls, (QStringList{"touch", "touch"}));
}

// ---------------------------------------------------------------- severity and likelihood levels

TEST_F(MatrixPage, RankTextsAreReadAsWholeNumbers) {
    struct Case {
        QString text;
        std::optional<int> rank;   // none: refused
    };
    // Blanks around the number and a leading sign are accepted; a decimal point is refused even
    // for a whole value, and 99999999999 is refused because it does not fit an int. The accepted
    // numbers are all unused by severities 1, 3 and 13, so no case is turned down as a duplicate.
    const std::vector<Case> cases = {
        {" 4 ", 4}, {"4.0", {}}, {"four", {}}, {"", {}}, {"-2", -2}, {"0", 0}, {"+6", 6}, {"99999999999", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        use(small());
        // Looked up after use(), since the reload may have replaced the table that page->sev
        // points to.
        const int col = col_of(page->sev, "rank");
        type(page->sev, 1, col, c.text);   // severity 3
        if (c.rank) {
            EXPECT_EQ(mat().severities[1]->rank, *c.rank);
            EXPECT_TRUE(ctl->statuses.value(0).startsWith("Rank renumbered; ")) << ctl->statuses.join("|").toStdString();
        } else {
            EXPECT_EQ(mat().severities[1]->rank, 3);
            EXPECT_EQ(ctl->statuses, QStringList{"A rank must be a whole number."});
            EXPECT_TRUE(prompts.shown.empty());
        }
        // The cell shows the stored rank in either case: " 4 " is tidied to "4", and a refused
        // text is replaced by the 3 that is still in force.
        EXPECT_EQ(page->sev->table->item(1, col)->text(), QString::number(mat().severities[1]->rank));
    }
}

TEST_F(MatrixPage, RenumberCarriesTheRankingsAndTheCells) {
    const QStringList before = row_levels(*ctl->study());
    const int used = risk::uses(*ctl->study(), "s", 2);
    // Without a row at severity 2 the checks below would hold even if no ranking were carried
    // over.
    ASSERT_GT(used, 0);
    reset_counts();
    // Renumbering has to move three things together: the level's rank, the cell keys and the
    // rankings of the rows. A row at severity 2, likelihood 3 becomes 7, 3 and finds its level
    // under "7,3", where "2,3" used to be. If one of them were left out, row_levels() would
    // change.
    type(page->sev, 1, col_of(page->sev, "rank"), "7");   // severity 2 becomes 7
    EXPECT_EQ(mat().severities[1]->rank, 7);
    EXPECT_EQ(ctl->statuses.value(0), QString("Rank renumbered; %1 worksheet rankings updated to match.").arg(used));
    EXPECT_EQ(risk::uses(*ctl->study(), "s", 2), 0);
    EXPECT_EQ(row_levels(*ctl->study()), before) << "every row keeps its risk level";
    EXPECT_EQ(mat().cells.count("2,3"), 0u);
    EXPECT_EQ(mat().cells.count("7,3"), 1u);

    // Likelihoods the same way.
    type(page->lik, 0, col_of(page->lik, "rank"), "9");
    EXPECT_EQ(mat().likelihoods[0]->rank, 9);
    EXPECT_EQ(row_levels(*ctl->study()), before);
}

TEST_F(MatrixPage, ARankOfTheSameAxisIsRefusedAndTheOwnRankIsANoOp) {
    const int col = col_of(page->sev, "rank");
    // The text is compared as a number after trimming, so re-entering the own rank, even with
    // blanks, is not a clash with itself.
    type(page->sev, 2, col, " 3 ");   // its own rank
    EXPECT_TRUE(ctl->statuses.isEmpty());
    EXPECT_TRUE(prompts.shown.empty());

    type(page->sev, 2, col, "4");
    EXPECT_EQ(mat().severities[2]->rank, 3);
    EXPECT_EQ(ctl->statuses.value(0), "Rank 4 is already used.");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Rank in use");
    EXPECT_EQ(prompts.shown[0].text, "Rank 4 is already used: ranks must be unique. Renumber the other level first.");
    EXPECT_EQ(page->sev->table->item(2, col)->text(), "3");

    // A number that only the other axis uses is free.
    use(small());
    // Each axis has its own set of ranks: 13 is a severity of the small matrix and is still free
    // for a likelihood.
    type(page->lik, 1, col_of(page->lik, "rank"), "13");
    EXPECT_EQ(mat().likelihoods[1]->rank, 13);
}

TEST_F(MatrixPage, NewLevelsTakeTheNextRank) {
    auto m = small();
    m->severities.clear();
    // The next rank is the highest plus one, not the count plus one: after 1, 2, 5 comes 6. Taking
    // the count would give 4 here and could hit a used rank in other lists. An empty axis starts
    // at 1.
    m->likelihoods = {lik(1, "a"), lik(2, "b"), lik(5, "c")};
    use(m);
    page->sev->btn_add->click();
    ASSERT_EQ(mat().severities.size(), 1u);
    EXPECT_EQ(mat().severities[0]->rank, 1);
    EXPECT_EQ(mat().severities[0]->label, "New");
    page->lik->btn_add->click();
    ASSERT_EQ(mat().likelihoods.size(), 4u);
    EXPECT_EQ(mat().likelihoods[3]->rank, 6);
    EXPECT_EQ(ctl->structurals, 2);
}

TEST_F(MatrixPage, DeletingALevelRemovesItsCellsOnly) {
    struct Case {
        ListTable* MatrixEditor::*table;
        int row;
        QStringList gone, kept;
    };
    // Both axes have a rank 3, so a deletion must look at the right half of the key: "1,3"
    // survives the loss of severity 3. The rank must match whole as well, since "13,1" contains
    // the text "3,1" and still has to stay.
    const std::vector<Case> cases = {
        {&MatrixEditor::sev, 1, {"3,1", "3,3"}, {"1,3", "13,3", "13,1", "1,1"}},
        {&MatrixEditor::lik, 1, {"1,3", "3,3", "13,3"}, {"3,1", "13,1", "1,1"}},
    };
    for (const auto& c : cases) {
        use(small());   // no worksheet ranking uses these ranks? the study's rows use 1..5: see below
        // The case names the member, not the table, so the pointer is read after use() and gives
        // the table that the reload has bound to this matrix.
        ListTable* t = page.get()->*c.table;
        // Make the level unused so that no question comes.
        const int rank = (c.table == &MatrixEditor::sev ? mat().severities[1]->rank : mat().likelihoods[1]->rank);
        const QString which = c.table == &MatrixEditor::sev ? "s" : "l";
        // use() swaps the matrix but leaves the rows of the study alone, so they may be ranked at
        // 3. The deletion then asks first and needs a yes; otherwise no question comes and none
        // may be answered in advance.
        if (risk::uses(*ctl->study(), which, rank) > 0) prompts.answer(Answer::yes());
        t->table->selectRow(c.row);
        t->btn_del->click();
        for (const auto& k : c.gone) EXPECT_EQ(mat().cells.count(k), 0u) << k.toStdString();
        for (const auto& k : c.kept) EXPECT_EQ(mat().cells.count(k), 1u) << k.toStdString();
    }
}

TEST_F(MatrixPage, DeletingALevelInUseAsksFirst) {
    const int used = risk::uses(*ctl->study(), "s", 3);
    ASSERT_GT(used, 0);
    // A copy, so that it can still be compared after the refused deletion.
    const auto cells = mat().cells;
    page->sev->table->selectRow(2);   // severity 3, Moderate
    prompts.answer(Answer::no());
    page->sev->btn_del->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Delete level");
    EXPECT_EQ(prompts.shown[0].text, QString("%1 worksheet rankings use Moderate (rank 3). Delete it anyway? Those rows "
                                             "will be listed in QA for re-ranking.").arg(used));
    EXPECT_EQ(mat().severities.size(), 5u);
    EXPECT_EQ(mat().cells, cells);

    prompts.answer(Answer::yes());
    // The row is not selected again: the selection has to outlast the refusal, so that a second
    // press acts on the same level.
    page->sev->btn_del->click();
    EXPECT_EQ(mat().severities.size(), 4u);
    EXPECT_EQ(mat().cells.count("3,1"), 0u);
    // The rows keep pointing at a rank the matrix no longer has. Clearing them would hide which
    // rows need a new ranking; left as they are, they can be listed in QA.
    EXPECT_EQ(risk::uses(*ctl->study(), "s", 3), used) << "rankings are not touched";
}

TEST_F(MatrixPage, TargetColumnRefusesWhatIsNotAFrequency) {
    const int col = col_of(page->sev, "tmel_per_yr");
    // Zero and negative targets are refused with a warning and the stored 1e-2 stays. An empty
    // text, tried below, is not an error but removes the target.
    for (const QString bad : {"0", "-1e-5"}) {
        prompts.clear();
        type(page->sev, 0, col, bad);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, "the target must be a finite number greater than 0");
        EXPECT_EQ(mat().severities[0]->tmel_per_yr, 1e-2);
    }
    type(page->sev, 0, col, "");
    EXPECT_FALSE(mat().severities[0]->tmel_per_yr.has_value());
    type(page->sev, 0, col, "3e-4");
    EXPECT_EQ(mat().severities[0]->tmel_per_yr, 3e-4);
}

TEST_F(MatrixPage, DescriptionColumnsFollowTheCategories) {
    // Each category adds a column whose attribute is "_d_" followed by the category's name, and
    // its cells read and write the level's descriptions under that name.
    const int col = col_of(page->sev, "_d_People");
    ASSERT_GE(col, 0);
    EXPECT_EQ(page->sev->table->item(0, col)->text(), "First aid case");
    type(page->sev, 0, col, "Plaster");
    EXPECT_EQ(mat().severities[0]->descriptions.at("People"), "Plaster");
}

// ---------------------------------------------------------------- risk levels

TEST_F(MatrixPage, FreeCodes) {
    struct Case {
        QStringList codes;
        QString want;
    };
    // The lowest unused number is taken, so a gap is filled: with R1, R2 and R4 present the answer
    // is R3. Codes are compared with regard to case, which leaves "R1" free beside "r1".
    const std::vector<Case> cases = {
        {{"L", "M", "H", "E"}, "R1"}, {{"R1", "R2", "R4"}, "R3"}, {{"r1"}, "R1"}, {{}, "R1"},
    };
    for (const auto& c : cases) {
        auto m = small();
        m->levels.clear();
        for (const auto& code : c.codes) m->levels.push_back(level(code, "#cccccc"));
        use(m);
        EXPECT_EQ(page->_free_code(), c.want);
    }
    // The last case left the matrix without levels, so the button has to work on an empty list and
    // gives R1.
    page->lv->btn_add->click();
    ASSERT_EQ(mat().levels.size(), 1u);
    EXPECT_EQ(mat().levels[0]->code, "R1");
    EXPECT_EQ(mat().levels[0]->label, "New");
    EXPECT_EQ(mat().levels[0]->color, "#cccccc");
}

TEST_F(MatrixPage, RecodingALevel) {
    use(small());
    const int col = col_of(page->lv, "code");
    // Neither a blank code nor the level's own code is worth a warning; both leave the level as it
    // was.
    type(page->lv, 2, col, "   ");
    type(page->lv, 2, col, "H");
    EXPECT_EQ(mat().levels[2]->code, "H");
    EXPECT_TRUE(prompts.shown.empty());

    type(page->lv, 2, col, "M");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Code in use");
    EXPECT_EQ(prompts.shown[0].text, "Code 'M' is already used.");
    EXPECT_EQ(mat().levels[2]->code, "H");
    EXPECT_EQ(mat().cells.at("3,3"), "H");
    EXPECT_EQ(page->lv->table->item(2, col)->text(), "H");
    EXPECT_TRUE(ctl->statuses.filter("Code").isEmpty());

    // The code is trimmed, and each cell that held H follows to VH. Cells refer to a level by its
    // code alone, so without this step the three cells would hold a code no level has and count as
    // unassigned.
    type(page->lv, 2, col, " VH ");
    EXPECT_EQ(mat().levels[2]->code, "VH");
    for (const char* k : {"3,3", "13,1", "13,3"}) EXPECT_EQ(mat().cells.at(k), "VH");
    EXPECT_EQ(mat().cells.at("3,1"), "M");
    EXPECT_EQ(mat().cells.at("1,1"), "L");
}

TEST_F(MatrixPage, DeletingARiskLevel) {
    for (const QString method : {"lookup", "sum"}) {
        SCOPED_TRACE(method.toStdString());
        auto m = small();
        m->method = method;
        use(m);
        page->lv->table->selectRow(2);   // H: three cells
        // With a score method the stored cells decide nothing, so the deletion does not ask. The
        // three cells with H are removed all the same, or they would come back as unknown codes on
        // a return to lookup.
        if (method == "lookup") {
            prompts.answer(Answer::no());
            page->lv->btn_del->click();
            ASSERT_EQ(prompts.shown.size(), 1u);
            EXPECT_EQ(prompts.shown[0].title, "Delete risk level");
            EXPECT_EQ(prompts.shown[0].text, "3 cells use 'H'. Delete it? Those cells become unassigned.");
            EXPECT_EQ(mat().levels.size(), 3u);
            EXPECT_EQ(mat().cells.size(), 6u);
            prompts.answer(Answer::yes());
        }
        page->lv->btn_del->click();
        EXPECT_EQ(mat().levels.size(), 2u);
        EXPECT_EQ(mat().cells.size(), 3u);
        EXPECT_EQ(mat().cells.count("13,3"), 0u);
    }
    // A level no cell uses goes without a question.
    auto m = small();
    m->levels.push_back(level("X", "#000000"));
    use(m);
    page->lv->table->selectRow(3);
    page->lv->btn_del->click();
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(mat().levels.size(), 3u);
}

TEST_F(MatrixPage, ColourColumnTakesOnlyHexColours) {
    use(small());
    const int col = col_of(page->lv, "color");
    // The list covers a colour name, the short form, a digit beyond f, an empty text, a leading
    // blank and one digit too many. Unlike ranks and codes, a colour is not trimmed. The rule is
    // strict because the text goes into style sheets of the grid.
    for (const QString bad : {"red", "#fff", "#f6c2bg", "", " #f6c2bf", "#f6c2bf0"}) {
        SCOPED_TRACE(bad.toStdString());
        prompts.clear();
        type(page->lv, 0, col, bad);
        ASSERT_EQ(prompts.shown.size(), 1u);
        EXPECT_EQ(prompts.shown[0].text, "A colour is # and six hexadecimal digits, for example #f6c2bf.");
        EXPECT_EQ(mat().levels[0]->color, "#c7ecc7");
        EXPECT_EQ(page->lv->table->item(0, col)->text(), "#c7ecc7");
    }
    type(page->lv, 0, col, "#A0b1C2");
    // The letters are stored in the case they were typed in, and the grid's sheet repeats them;
    // the table's background is compared as a colour, where case plays no part.
    EXPECT_EQ(mat().levels[0]->color, "#A0b1C2");
    EXPECT_EQ(page->lv->table->item(0, col)->background().color(), QColor("#a0b1c2"));
    EXPECT_EQ(fill_of(at(3, 1)), "#A0b1C2") << "the grid follows the edit";
}

TEST_F(MatrixPage, PickingAColour) {
    auto m = small();
    // The capitals show whether a cancelled dialog really writes nothing. QColor names a colour in
    // lower case, so passing the old colour through it would turn this text into "#c7ecc7" without
    // any visible change.
    m->levels[0]->color = "#C7ECC7";
    use(m);
    page->_pick_colour();   // no row selected
    EXPECT_TRUE(prompts.shown.empty());
    page->lv->table->selectRow(0);
    prompts.answer(Answer::cancel());
    button("Pick colour…")->click();
    EXPECT_EQ(mat().levels[0]->color, "#C7ECC7");
    EXPECT_TRUE(ctl->calls.isEmpty());
    prompts.answer(Answer::with_colour(QColor(0xAB, 0xCD, 0xEF)));
    button("Pick colour…")->click();
    EXPECT_EQ(prompts.shown.back().title, "Colour for L");
    EXPECT_EQ(mat().levels[0]->color, "#abcdef");
    EXPECT_EQ(ctl->calls, QStringList{"touch"});
    EXPECT_EQ(page->lv->table->item(0, col_of(page->lv, "color"))->text(), "#abcdef");
    EXPECT_EQ(fill_of(at(3, 1)), "#abcdef");
}

// ---------------------------------------------------------------- consequence categories

TEST_F(MatrixPage, CategoryOperations) {
    auto setup = [&] {
        auto m = small();
        m->categories = {"A", "B", "C"};
        // Severity 1 describes A and B but not C, so the cases can show that a rename takes the
        // text along, that a deletion drops the right one, and that a new or moved category
        // changes none.
        m->severities[0]->descriptions = {{"A", "a1"}, {"B", "b1"}};
        m->severities[1]->descriptions = {{"B", "b3"}};
        use(m);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        QStringList categories;
        int structurals;
        std::map<QString, QString> first_descriptions;
    };
    const std::map<QString, QString> unchanged = {{"A", "a1"}, {"B", "b1"}};
    // What would change nothing is dropped without a structural call: blanks, an existing name,
    // the name already held, a move past either end. Names are compared with regard to case, so
    // "b" may stand beside "B". The answers are queued inside each action because setup() clears
    // the prompts through use().
    const std::vector<Case> cases = {
        {"add trimmed", [&] { prompts.answer(Answer::with_text("  D ")); button("Add")->click(); }, {"A", "B", "C", "D"}, 1, unchanged},
        {"add duplicate", [&] { prompts.answer(Answer::with_text("B")); button("Add")->click(); }, {"A", "B", "C"}, 0, unchanged},
        {"add other case", [&] { prompts.answer(Answer::with_text("b")); button("Add")->click(); }, {"A", "B", "C", "b"}, 1, unchanged},
        {"add blanks", [&] { prompts.answer(Answer::with_text("   ")); button("Add")->click(); }, {"A", "B", "C"}, 0, unchanged},
        {"add cancelled", [&] { prompts.answer(Answer::cancel()); button("Add")->click(); }, {"A", "B", "C"}, 0, unchanged},
        {"rename", [&] { page->cats->item(0)->setText(" Z "); }, {"Z", "B", "C"}, 1, {{"Z", "a1"}, {"B", "b1"}}},
        {"rename empty", [&] { page->cats->item(0)->setText(""); }, {"A", "B", "C"}, 0, unchanged},
        {"rename same", [&] { page->cats->item(0)->setText("A"); }, {"A", "B", "C"}, 0, unchanged},
        {"rename onto another", [&] { page->cats->item(0)->setText("B"); }, {"A", "B", "C"}, 0, unchanged},
        {"delete no", [&] { page->cats->setCurrentRow(1); prompts.answer(Answer::no()); button("Delete")->click(); }, {"A", "B", "C"}, 0, unchanged},
        {"delete yes", [&] { page->cats->setCurrentRow(1); prompts.answer(Answer::yes()); button("Delete")->click(); }, {"A", "C"}, 1, {{"A", "a1"}}},
        {"delete none current", [&] { page->cats->setCurrentRow(-1); button("Delete")->click(); }, {"A", "B", "C"}, 0, unchanged},
        {"move down", [&] { page->cats->setCurrentRow(0); button("▼")->click(); }, {"B", "A", "C"}, 1, unchanged},
        {"move first up", [&] { page->cats->setCurrentRow(0); button("▲")->click(); }, {"A", "B", "C"}, 0, unchanged},
        {"move last down", [&] { page->cats->setCurrentRow(2); button("▼")->click(); }, {"A", "B", "C"}, 0, unchanged},
        {"move up", [&] { page->cats->setCurrentRow(2); button("▲")->click(); }, {"A", "C", "B"}, 1, unchanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        setup();
        c.act();
        EXPECT_EQ(mat().categories, c.categories);
        EXPECT_EQ(ctl->structurals, c.structurals);
        EXPECT_EQ(ctl->touches, 0);
        EXPECT_EQ(mat().severities[0]->descriptions, c.first_descriptions);
        // The severity table has one description column per category.
        EXPECT_EQ(page->sev->table->columnCount(), 4 + int(mat().categories.size()));
    }
}

TEST_F(MatrixPage, CategoryDetails) {
    auto m = small();
    m->categories = {"A", "B", "C"};
    m->severities[1]->descriptions = {{"B", "b3"}};
    use(m);
    // A rename moves the descriptions and heads the column with the new name.
    page->cats->item(1)->setText("Bee");
    EXPECT_EQ(mat().severities[1]->descriptions, (std::map<QString, QString>{{"Bee", "b3"}}));
    // The rename must not create entries for levels that have no description of B.
    EXPECT_TRUE(mat().severities[0]->descriptions.empty());
    // Rank, label and score take columns 0 to 2, so the category at index 1 is in column 4.
    EXPECT_EQ(page->sev->table->horizontalHeaderItem(4)->text(), "Bee");
    // A rename onto another name shows the stored name again.
    page->cats->item(0)->setText("Bee");
    EXPECT_EQ(page->cats->item(0)->text(), "A");
    // A move keeps the moved category current.
    page->cats->setCurrentRow(0);
    button("▼")->click();
    EXPECT_EQ(page->cats->currentRow(), 1);
    button("▼")->click();
    // The second press works without a new selection because the current row travels with the
    // category: A goes from 0 to 1 to 2.
    EXPECT_EQ(mat().categories, (QStringList{"Bee", "C", "A"}));
    // A list out of step with the matrix reloads instead of using the row.
    mat().categories = {"Only"};
    // The list still has three rows while the matrix has one category, so row 2 used as an index
    // would run past the end. The page has to compare the two first, and a mismatch refills the
    // list without reporting an edit.
    page->cats->setCurrentRow(2);
    reset_counts();
    button("▲")->click();
    EXPECT_EQ(mat().categories, QStringList{"Only"});
    EXPECT_EQ(page->cats->count(), 1);
    EXPECT_TRUE(ctl->calls.isEmpty());
    mat().categories = {"Only"};
    page->cats->addItem("stale");   // row 1 has no category
    page->cats->item(1)->setText("renamed");
    // Runs what the handler may have posted, so that the list is checked after its refill and not
    // in the middle of its own change signal.
    QCoreApplication::processEvents();
    EXPECT_EQ(mat().categories, QStringList{"Only"});
    EXPECT_EQ(page->cats->count(), 1);
}

TEST_F(MatrixPage, ReloadFillingTheListRenamesNothing) {
    auto m = small();
    m->categories = {"A", "B"};
    use(m);
    // Adding items and setting their texts can fire the same signal as a user's rename. The second
    // reload also covers a list that already has entries to clear.
    page->reload();
    EXPECT_TRUE(ctl->calls.isEmpty());
    EXPECT_EQ(mat().categories, (QStringList{"A", "B"}));
}

// ---------------------------------------------------------------- new, example, fill, confirm

TEST_F(MatrixPage, NewMatrixDialogDefaults) {
    NewMatrixDialog d(page.get());
    EXPECT_EQ(d.windowTitle(), "New risk matrix");
    // Accepting the dialog untouched gives a 5 by 5 matrix; AnEditAfterUndoLandsInTheCurrentStudy
    // and CommandsAreTheButtons depend on these defaults.
    EXPECT_EQ(d.ns->value(), 5);
    EXPECT_EQ(d.nl->value(), 5);
    for (QSpinBox* s : {d.ns, d.nl}) {
        EXPECT_EQ(s->minimum(), 2);
        EXPECT_EQ(s->maximum(), 12);
    }
    EXPECT_EQ(d.method->currentIndex(), 1);
    EXPECT_EQ(d.method->currentData().toString(), model::MATRIX_METHODS[1]);
}

TEST_F(MatrixPage, NewMatrixReplacesOnlyAfterYes) {
    // Holding the old matrix keeps its address in use, so the later comparison of pointers cannot
    // be fooled by a new matrix allocated in the same place.
    const auto old = ctl->study()->risk_matrix;
    const auto rows = rows_of(*ctl->study());
    std::vector<std::pair<std::optional<int>, std::optional<int>>> ranks;
    for (const auto& q : rows) ranks.emplace_back(q->severity, q->likelihood);

    // Stands in for the user while the dialog is open: it sets the fields and returns the dialog's
    // result. The cast is unchecked, so this answer may only be queued where the next dialog is a
    // NewMatrixDialog.
    auto fill = [](QDialog* d) {
        auto* nd = static_cast<NewMatrixDialog*>(d);
        nd->ns->setValue(3);
        nd->nl->setValue(4);
        nd->method->setCurrentIndex(2);
        return int(QDialog::Accepted);
    };
    // Answers are used in the order they are queued: the dialog comes first, the question about
    // replacing second.
    prompts.answer(Answer::with_dialog(fill));
    prompts.answer(Answer::no());
    button("New matrix…")->click();
    EXPECT_EQ(ctl->study()->risk_matrix, old);
    EXPECT_TRUE(ctl->calls.isEmpty());
    EXPECT_EQ(prompts.shown.back().text, "Replace the current matrix? Existing worksheet rankings keep their numbers.");

    prompts.answer(Answer::with_dialog([](QDialog*) { return int(QDialog::Rejected); }));
    button("New matrix…")->click();
    EXPECT_EQ(ctl->study()->risk_matrix, old);
    // The last prompt being the dialog itself shows that a rejected dialog ends the command before
    // the question.
    EXPECT_EQ(prompts.shown.back().kind, "dialog");

    prompts.answer(Answer::with_dialog(fill));
    prompts.answer(Answer::yes());
    button("New matrix…")->click();
    ASSERT_NE(ctl->study()->risk_matrix, old);
    EXPECT_EQ(mat().severities.size(), 3u);
    EXPECT_EQ(mat().likelihoods.size(), 4u);
    EXPECT_EQ(mat().method, model::MATRIX_METHODS[2]);
    EXPECT_TRUE(mat().is_example);
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(page->lik->table->rowCount(), 4) << "the page was reloaded";
    EXPECT_FALSE(mat().lopa_severity_threshold.has_value());
    // The new matrix has fewer severities than the rows may use, yet their numbers are neither
    // clamped nor cleared, as the question promised.
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i]->severity, ranks[i].first);
        EXPECT_EQ(rows[i]->likelihood, ranks[i].second);
    }
}

TEST_F(MatrixPage, ResetToExample) {
    use(small());
    prompts.answer(Answer::no());
    button("Reset to example")->click();
    EXPECT_EQ(mat().name, "Small");
    prompts.answer(Answer::yes());
    button("Reset to example")->click();
    EXPECT_EQ(prompts.shown.back().title, "Reset matrix");
    EXPECT_EQ(prompts.shown.back().text, "Replace this matrix with the shipped example? Existing rankings keep their numbers.");
    // Compares the contents, not the pointers; the threshold of 4 checked below comes with the
    // example and shows that the page was reloaded.
    EXPECT_TRUE(mat() == *risk::example_matrix());
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(page->thr->value(), 4);
}

TEST_F(MatrixPage, FillFromScores) {
    struct Case {
        QString choice, rule;
    };
    for (const Case& c : {Case{"S × L", "product"}, Case{"S + L", "sum"}}) {
        SCOPED_TRACE(c.rule.toStdString());
        auto m = small();
        m->method = "sum";
        use(m);
        auto expect = std::make_shared<RiskMatrix>(*small());
        expect->method = "sum";
        // The expected grid is worked out by the same library function on an identical matrix, so
        // this checks the page's part: passing on the rule for the chosen text and storing the
        // result. The rules do give different grids: for severity 1 and likelihood 3, 1 × 3 = 3 is
        // L but 1 + 3 = 4 is M.
        const int n = risk::fill_cells_from_scores(*expect, c.rule);
        prompts.answer(Answer::with_text(c.choice));
        button("Fill grid from scores")->click();
        EXPECT_EQ(mat().cells, expect->cells);
        // The matrix starts as "sum"; unless the method changed to lookup, the cells just written
        // would have no effect.
        EXPECT_EQ(mat().method, "lookup");
        EXPECT_EQ(ctl->calls, QStringList{"structural"});
        EXPECT_EQ(ctl->statuses.value(0), QString::number(n) + " cells written from the score bands.");
        EXPECT_EQ(page->method->currentData().toString(), "lookup");
    }
    reset_counts();
    prompts.answer(Answer::cancel());
    button("Fill grid from scores")->click();
    EXPECT_TRUE(ctl->calls.isEmpty());
}

TEST_F(MatrixPage, MarkAsCompanyMatrix) {
    auto m = small();
    // Completeness is checked before the source, so this first press reports the missing cell and
    // says nothing of the source.
    m->cells.erase("1,1");
    m->is_example = true;
    use(m);
    button("Mark as company matrix")->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Matrix incomplete");
    EXPECT_EQ(prompts.shown[0].text, risk::matrix_problems(*m).join("\n"));
    EXPECT_TRUE(mat().is_example);

    mat().cells["1,1"] = "L";
    // A source of blanks counts as none. Both refusals come before anything is changed, so no call
    // has reached the controller.
    mat().source = "   ";
    prompts.clear();
    button("Mark as company matrix")->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].title, "Source required");
    EXPECT_EQ(prompts.shown[0].text, "Record which company / client standard this matrix comes from.");
    EXPECT_TRUE(ctl->calls.isEmpty());

    mat().source = "CS-12";
    // Kept to show that confirming refreshes the status line without a full reload; rebuilt tables
    // would lose their selection and focus.
    auto* table_before = page->sev;
    button("Mark as company matrix")->click();
    EXPECT_FALSE(mat().is_example);
    EXPECT_EQ(ctl->calls, QStringList{"structural"});
    EXPECT_EQ(page->status->text(), "<b>Company matrix</b> in use.");
    EXPECT_EQ(page->sev, table_before) << "the rest of the page is not rebuilt";
}

// ---------------------------------------------------------------- replaced studies and matrices

TEST_F(MatrixPage, AnEditAfterUndoLandsInTheCurrentStudy) {
    prompts.answer(Answer::with_dialog([](QDialog*) { return int(QDialog::Accepted); }));
    prompts.answer(Answer::yes());
    page->_new();
    // Keeps the matrix that the undo takes away alive, so the test can see whether a later edit
    // lands in it by mistake.
    auto replaced = ctl->study()->risk_matrix;
    ctl->undo();             // the study object is replaced
    page->reload();          // as the host does on reloaded
    ASSERT_NE(ctl->study()->risk_matrix, replaced);
    EXPECT_EQ(mat().name, risk::example_matrix()->name);
    // Table and form must be bound to the matrix of the new study object. A binding left over from
    // before the undo would accept the text and lose it.
    type(page->lik, 0, col_of(page->lik, "label"), "Seldom");
    EXPECT_EQ(ctl->study()->risk_matrix->likelihoods[0]->label, "Seldom");
    EXPECT_NE(replaced->likelihoods[0]->label, "Seldom");
    page->name->findChild<QLineEdit*>()->setText("After undo");
    EXPECT_EQ(mat().name, "After undo");
}

TEST_F(MatrixPage, TablesKeepTheOldMatrixAliveUntilReload) {
    // A weak pointer, so the test itself does not keep the matrix alive. Once the study has let go
    // of it, whatever still holds it must be on the page.
    std::weak_ptr<RiskMatrix> old = ctl->study()->risk_matrix;
    ctl->study()->risk_matrix = small();
    ASSERT_FALSE(old.expired()) << "the bound tables and form share the matrix";
    type(page->lik, 0, col_of(page->lik, "label"), "Edited");   // edits the old one, safely
    // Deletions through the stale tables leave the study's new matrix alone.
    page->lv->table->selectRow(0);
    page->lv->btn_del->click();
    page->sev->table->selectRow(0);
    page->sev->btn_del->click();
    type(page->sev, 1, col_of(page->sev, "rank"), "1");
    EXPECT_EQ(mat().cells.size(), 6u);
    EXPECT_EQ(mat().levels.size(), 3u);
    EXPECT_EQ(mat().severities.size(), 3u);
    EXPECT_TRUE(prompts.shown.empty()) << prompts.log().toStdString();
    page->reload();
    // Tables that were replaced wait for deferred deletion and hold their share of the matrix
    // until then; the pointer expires only after it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.expired());
}

// ---------------------------------------------------------------- commands and registration

// An edit of the page that is refused after it changed the matrix: its
// warning and the status line say why, and the study is as it was before
// the edit, byte for byte.
TEST_F(MatrixPage, ARefusedEditTakesTheStudyBackWhole) {
    struct Case {
        const char* title;
        std::function<void()> act;
    };
    // Each title is the one the warning must carry. The cases mix edits reported as structural
    // with the threshold, which is a touch, and edits in place with a replacement of the whole
    // matrix.
    const std::vector<Case> cases = {
        {"Fill grid from scores", [this] {
             prompts.answer(Answer::with_text(QString::fromUtf8("S × L")));
             button("Fill grid from scores")->click();
         }},
        {"Consequence categories", [this] {
             prompts.answer(Answer::with_text("Reputation"));
             button("Add")->click();
         }},
        {"Risk determined by", [this] { page->method->setCurrentIndex(page->method->findData("sum")); }},
        {"LOPA threshold", [this] { page->thr->setValue(3); }},
        {"Reset to example", [this] {
             prompts.answer(Answer::yes());
             button("Reset to example")->click();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        use(small());
        ctl->reverts = 0;
        // The serialised study is compared, not single fields, so a change left behind anywhere in
        // it is noticed.
        const std::string before = store::study_json(*ctl->study());
        const QString why = QStringLiteral("The study is open read-only.");
        ctl->fail_edit = why;
        c.act();
        // Cleared before the checks and the reload, so that the next case starts with a controller
        // that accepts edits.
        ctl->fail_edit.clear();
        // Some cases also show a dialog or question before the edit is refused, so only the
        // warnings are counted.
        const auto warnings = prompts.of_kind("warning");
        ASSERT_EQ(warnings.size(), 1u) << prompts.log().toStdString();
        EXPECT_EQ(warnings[0].title, c.title);
        EXPECT_EQ(warnings[0].text, why);
        EXPECT_TRUE(ctl->statuses.contains(why)) << ctl->statuses.join(" | ").toStdString();
        EXPECT_EQ(store::study_json(*ctl->study()), before);
        EXPECT_EQ(ctl->reverts, 1);
        // Binds the page to the matrix the revert has put back before the next case begins.
        page->reload();
    }
}

TEST_F(MatrixPage, CommandsAreTheButtons) {
    FakeHost host(ctl.get());
    auto* p = new MatrixEditor(ctl.get());
    host.add_page("matrix", p);
    p->reload();
    // The command centre knows a page by its key and reaches the commands through this interface,
    // so the page widget must implement it as well. The cast gives null if it does not.
    auto* cmds = dynamic_cast<ui::MatrixCommands*>(host.page("matrix"));
    ASSERT_NE(cmds, nullptr);
    prompts.answer(Answer::with_dialog([](QDialog*) { return int(QDialog::Accepted); }));
    prompts.answer(Answer::yes());
    cmds->_new();
    EXPECT_EQ(mat().severities.size(), 5u);
    EXPECT_EQ(mat().name, "New 5 × 5 matrix");
    // Checked on the page the command was called on; the fixture's own page shares the controller
    // but is not the one that was asked.
    EXPECT_EQ(p->lik->table->rowCount(), 5);
    EXPECT_EQ(ctl->structurals, 1);
}

TEST(MatrixRegistration, RegistersTheMatrixPage) {
    // The list of pages is filled by this call, so it has to come before the search below.
    hzn::ui::matrix_editor::register_pages();
    const hzn::ui::host::PageInfo* info = nullptr;
    for (const auto& i : hzn::ui::host::registered_pages())
        if (i.key == "matrix") info = &i;
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->title, "Risk matrix");
    FakeController ctl(testkit::build_study());
    // Made without a parent, so the pointer owns the page. It is declared after the controller and
    // therefore destroyed before it. As in the construction test, making the page must not call
    // the controller.
    std::unique_ptr<QWidget> w(info->make(&ctl, nullptr));
    auto* page = dynamic_cast<MatrixEditor*>(w.get());
    ASSERT_NE(page, nullptr);
    EXPECT_NE(dynamic_cast<ui::MatrixCommands*>(w.get()), nullptr);
    EXPECT_TRUE(ctl.calls.isEmpty());
}

}  // namespace
