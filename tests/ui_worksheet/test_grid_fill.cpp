// The grid a rebuild fills (items filled before they join the sheet, merged
// cells measured once) holds the same cells, spans and row heights as the
// grid refilled cell by cell in place, over every method, after a filter and
// after an undo.
#include "grid_fixture.h"
#include "hzn/formatting.h"
#include "hzn/ui/cell_style.h"
#include "support/builder.h"

#include <QBrush>
#include <QFont>
#include <QHeaderView>
#include <QTabBar>

namespace wsgrid {
namespace {

// A study of every kind of cell: formats (bold, colours, size, alignment,
// wrap), a parked cell, multi-line and long texts, an item without causes,
// a cause without consequences, rows of the three methods.
Ptr<Study> varied_study() {
    hzn::testkit::BuildSpec plan;
    plan.nodes = 2;
    plan.items = 3;
    plan.causes = 3;
    plan.consequences = 2;
    plan.safeguards = 3;
    auto s = hzn::testkit::build_study(plan);
    auto& n = *s->nodes[0];
    auto q = n.items[0]->causes[1]->consequences[0];
    hzn::formatting::apply(q, "consequence",
                           {{"bold", true}, {"color", "#b91c1c"}, {"fill", "#fef3c7"}, {"size", 15}, {"halign", "center"}});
    hzn::formatting::apply(n.items[1], "item", {{"italic", true}, {"wrap", true}});
    hzn::formatting::apply(n.items[0]->causes[0], "cause", {{"underline", true}, {"font", "Serif"}});
    q->text = QString("Overpressure of the feed drum, rupture and release of flammable vapour ").repeated(2);
    auto tall = add_item(n, n.items[0]->method, QStringLiteral("Line of the deviation\n").repeated(12).trimmed(), {2});
    auto park = std::make_shared<ParkingLotItem>();
    park->ref = QStringLiteral("PL-001");
    park->text = QStringLiteral("Check the relief valve sizing");
    park->target_id = q->id;
    park->column = QStringLiteral("consequence");
    s->parking_lot.push_back(park);
    n.items[1]->causes[2]->consequences.clear();
    tall->causes[0]->text = QStringLiteral("Cause of the tall deviation");
    for (auto& tq : tall->causes[0]->consequences) tq->text = QStringLiteral("Short consequence");
    auto bare = std::make_shared<Item>();
    bare->text = QStringLiteral("No causes yet");
    bare->method = n.items[0]->method;
    n.items.push_back(bare);
    add_item(n, QStringLiteral("whatif"), QStringLiteral("What if the pump trips?"), {2, 1});
    add_item(n, QStringLiteral("hazid"), QStringLiteral("Dropped object"), {1});
    return s;
}

QString brush_text(const QVariant& v) {
    if (!v.isValid()) return QStringLiteral("-");
    const QBrush b = qvariant_cast<QBrush>(v);
    return QStringLiteral("%1/%2").arg(int(b.style())).arg(b.color().name(QColor::HexArgb));
}

// Everything the page sets on a cell, as text.
QString describe(const QTableWidgetItem* ti) {
    if (!ti) return QStringLiteral("no item");
    QStringList out;
    out << QStringLiteral("flags %1").arg(int(ti->flags()));
    out << QStringLiteral("text ") + ti->text();
    const QVariant font = ti->data(Qt::FontRole);
    out << QStringLiteral("font ") + (font.isValid() ? qvariant_cast<QFont>(font).toString() : QStringLiteral("-"));
    out << QStringLiteral("fg ") + brush_text(ti->data(Qt::ForegroundRole));
    out << QStringLiteral("bg ") + brush_text(ti->data(Qt::BackgroundRole));
    out << QStringLiteral("align ") + ti->data(Qt::TextAlignmentRole).toString();
    out << QStringLiteral("tip ") + ti->toolTip();
    out << QStringLiteral("id ") + ti->data(Qt::UserRole).toString();
    out << QStringLiteral("number ") + ti->data(Qt::UserRole + 1).toString();
    out << QStringLiteral("wrap ") + ti->data(hzn::ui::cell_style::WRAP_ROLE).toString();
    out << QStringLiteral("park ") + ti->data(hzn::ui::cell_style::PARK_ROLE).toString();
    out << QStringLiteral("list ") + ti->data(hzn::ui::cell_style::LIST_ROLE).toString();
    return out.join(QStringLiteral(" | "));
}

// The grid: each cell with its span, each row with its height and whether it is hidden.
QStringList grid_of(const QTableWidget* t) {
    QStringList out;
    for (int r = 0; r < t->rowCount(); ++r) {
        out << QStringLiteral("row %1 height %2%3").arg(r).arg(t->rowHeight(r)).arg(t->isRowHidden(r) ? " hidden" : "");
        for (int c = 0; c < t->columnCount(); ++c)
            out << QStringLiteral("(%1,%2) span %3 ").arg(r).arg(c).arg(t->rowSpan(r, c)) + describe(t->item(r, c));
    }
    return out;
}

TEST_F(Grid, RebuiltCellsEqualTheCellsRefilledInPlace) {
    open(varied_study());
    auto same_when_refilled = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_GT(sheet()->rowCount(), 0);
        const QStringList built = grid_of(sheet());
        for (int r = 0; r < sheet()->rowCount(); ++r) page->_refill_row(r);
        if (!page->_filter.isEmpty()) page->set_filter(page->_filter);
        const QStringList refilled = grid_of(sheet());
        ASSERT_EQ(built.size(), refilled.size());
        for (int i = 0; i < built.size(); ++i) EXPECT_EQ(built[i], refilled[i]);
    };
    for (int m = 0; m < 3; ++m) {
        page->set_method_tab(m);
        same_when_refilled(qPrintable(WorksheetView::METHODS[m]));
    }
    page->set_method_tab(0);
    // The multi-line deviation grows the last row it spans; the formatted,
    // parked cell carries its marks.
    const QString tall = study->nodes[0]->items[3]->id;
    ASSERT_EQ(page->_span.value(tall), 2);
    const int top = page->_first.value(tall);
    EXPECT_GT(sheet()->rowHeight(top + 1), sheet()->rowHeight(top));
    const QString parked = study->parking_lot.front()->target_id;
    EXPECT_FALSE(page->cell_item(parked, QStringLiteral("consequence"))->data(hzn::ui::cell_style::PARK_ROLE)
                     .toString()
                     .isEmpty());

    page->set_filter(QStringLiteral("rupture"));
    int hidden = 0;
    for (int r = 0; r < sheet()->rowCount(); ++r) hidden += sheet()->isRowHidden(r) ? 1 : 0;
    EXPECT_GT(hidden, 0);
    EXPECT_LT(hidden, sheet()->rowCount());
    same_when_refilled("filtered");
    page->set_filter(QString());

    page->set_wrap(true);
    same_when_refilled("wrapped");
    page->set_wrap(false);

    // An edit taken back: the page rebuilt over the study object put back.
    const QStringList before = grid_of(sheet());
    study->nodes[0]->items[0]->causes[0]->text = QStringLiteral("Edited cause");
    ctl->touch();
    page->reload();
    EXPECT_NE(grid_of(sheet()), before);
    ctl->undo();
    page->reload();
    EXPECT_EQ(grid_of(sheet()), before);
    same_when_refilled("after undo");
}

// Each cell's size as the grid's delegate works it out afresh, and as the
// page's delegate answers it (texts measured once): equal for every cell,
// in every look the sheet takes.
TEST_F(Grid, MeasuredCellSizesEqualSizesWorkedOutAfresh) {
    auto s = varied_study();
    // Texts that repeat, as ranks and yes/no cells do.
    for (auto& it : s->nodes[0]->items)
        for (auto& c : it->causes)
            for (auto& q : c->consequences) q->text = QStringLiteral("Release of vapour");
    open(s);
    auto same_sizes = [&](const char* when) {
        SCOPED_TRACE(when);
        QStyleOptionViewItem opt;
        opt.initFrom(sheet());
        opt.widget = sheet();
        opt.font = sheet()->font();
        opt.fontMetrics = QFontMetrics(opt.font);
        int cells = 0;
        for (int pass = 0; pass < 2; ++pass)   // the second pass answers from what the first measured
            for (int r = 0; r < sheet()->rowCount(); ++r)
                for (int c = 0; c < sheet()->columnCount(); ++c) {
                    const QModelIndex at = sheet()->model()->index(r, c);
                    const QSize afresh = page->delegate->hzn::ui::cell_style::GridDelegate::sizeHint(opt, at);
                    ASSERT_EQ(page->delegate->sizeHint(opt, at), afresh) << r << "," << c << " pass " << pass;
                    ++cells;
                }
        EXPECT_GT(cells, 0);
    };
    same_sizes("opened");
    page->zoom(1);
    page->zoom(1);
    same_sizes("zoomed in");
    // Another look of the same font: the sizes measured before are not taken.
    sheet()->setStyleSheet(sheet()->styleSheet() + QStringLiteral(" QTableWidget#sheet::item { padding: 9px; }"));
    same_sizes("items padded");
    hzn::formatting::apply(study->nodes[0]->items[0]->causes[0]->consequences[0], "consequence", {{"bold", true}});
    page->reload();
    same_sizes("a cell made bold");
    page->set_wrap(true);
    same_sizes("wrapped");
}

}  // namespace
}  // namespace wsgrid
