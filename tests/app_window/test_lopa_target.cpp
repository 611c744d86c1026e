// A LOPA scenario whose mitigated frequency equals its target, judged in the
// assembled window: the grid, the details and QA & gaps all read it as met.
#include "support/study_files.h"
#include "app_window/walk_fixture.h"
#include "hzn/store.h"
#include "support/builder.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTreeWidget>

namespace hzn::walk {
namespace {

using LopaTarget = Window;

model::Ptr<model::IPL> qualified(const QString& text, const QString& type, const QString& slot, double pfd) {
    auto i = std::make_shared<model::IPL>();
    i->text = text;
    i->type = type;
    i->slot = slot;
    i->pfd = pfd;
    i->independent = i->specific = i->auditable = true;
    i->basis = "SRS rev 2, proof tested yearly";
    return i;
}

// The fault it catches: IEF 0.1 /yr behind IPLs of PFD 0.1, 0.01 and 0.01 on
// a consequence of severity 5 (target 1e-6 /yr) reads "TARGET NOT MET
// (ratio 1)", Required PFD 1 and a red result, and QA says "risk reduction
// still needed" (the product is 1.0000000000000002e-6 in binary).
TEST_F(LopaTarget, AFrequencyEqualToTheTargetMeetsItOnEveryPage) {
    // A study whose scenario has its three qualified IPLs; the initiating
    // event frequency is typed in the grid.
    auto s = testkit::build_study({.nodes = 1, .items = 1, .causes = 1, .consequences = 1, .lopa = 1});
    ASSERT_EQ(s->lopa.size(), 1u);
    auto& cq = s->nodes[0]->items[0]->causes[0]->consequences[0];
    cq->severity = 5;
    auto& lp0 = *s->lopa[0];
    lp0.severity = 5;
    lp0.target_per_yr.reset();   // the matrix's TMEL: 1e-6 /yr
    lp0.ief_per_yr.reset();
    lp0.modifiers.clear();
    lp0.enabling.clear();
    lp0.ipls = {qualified("Level control loop", "BPCS control", "f_bpcs", 0.1),
                qualified("High level alarm", "Alarm + operator response", "f_alarm", 0.01),
                qualified("High-high level trip", "SIF / SIS", "f_sif", 0.01)};
    const QString file = path("target.zirv");
    store::FileRecord rec;
    hzn::testkit::write_study_file(file, *s, rec);
    ASSERT_NO_FATAL_FAILURE(open_file(file));

    ASSERT_TRUE(trigger(*w, "lopa"));
    ASSERT_EQ(study()->lopa.size(), 1u);
    auto lp = study()->lopa[0];
    const int ief = lopa_column("IEF /yr");
    const int required = lopa_column("Required PFD"), result = lopa_column("Result");
    ASSERT_TRUE(ief >= 0 && required >= 0 && result >= 0) << lopa_headings().join(" | ").toStdString();
    QTreeWidgetItem* it = lopa_row(lp->ref);
    ASSERT_TRUE(it) << table_texts(page("lopa")).join(" | ").toStdString();
    click_lopa(it, ief);
    type("0.1");
    key(Qt::Key_Return);
    ASSERT_EQ(lp->ief_per_yr, 0.1);

    // The grid: the scenario's row and its impact event's row.
    it = lopa_row(lp->ref);
    ASSERT_TRUE(it);
    EXPECT_EQ(it->text(result), "Target met");
    EXPECT_EQ(it->text(required), "none");
    EXPECT_EQ(it->background(result).color(), QColor("#c7ecc7"));
    QTreeWidgetItem* group = it->parent();
    ASSERT_TRUE(group);
    EXPECT_EQ(group->text(result), "Target met");
    EXPECT_EQ(group->text(required), "none");

    // The details of the scenario give the verdict.
    ASSERT_TRUE(click_text(w.get(), "Details…")) << shown().join(" | ").toStdString();
    QString details;
    for (QWidget* wd : QApplication::allWidgets())
        if (auto* l = qobject_cast<QLabel*>(wd); l && l->isVisible() && l->text().contains("Mitigated frequency"))
            details = l->text();
    ASSERT_FALSE(details.isEmpty()) << shown().join(" | ").toStdString();
    EXPECT_TRUE(details.contains("TARGET MET (ratio 1)")) << details.toStdString();
    EXPECT_FALSE(details.contains("NOT MET")) << details.toStdString();
    EXPECT_TRUE(details.contains("None: target met")) << details.toStdString();

    // QA & gaps asks for no further risk reduction.
    ASSERT_TRUE(trigger(*w, "qa"));
    const QStringList texts = visible_texts(page("qa")) + table_texts(page("qa"));
    EXPECT_TRUE(texts.filter("risk reduction still needed").isEmpty()) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.filter("Target not met").isEmpty()) << texts.join(" | ").toStdString();
}

}  // namespace
}  // namespace hzn::walk
