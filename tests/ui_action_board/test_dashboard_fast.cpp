// The site dashboard's own view of the open study: the summary cut to the
// fields the dashboard reads gives it the figures, rows and workbook of the
// published summary; and a reload that would fill a table with what it shows
// already leaves it as a fill would have made it.
#include "fixture.h"

#include "hzn/portfolio.h"
// The workbook fixture's archive reader only: its check script is not run here.
#define HZN_XLSX_CHECK_SCRIPT ""
#include "exports/xlsx_fixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QTableWidget>

using namespace abtest;
namespace P = hzn::portfolio;

namespace {

// A study whose actions cover what the records treat apart: superseded,
// closed, closure requested, an extension pending and one decided, a revised
// due date, overdue, no due date, no owner name, no row links, texts beyond
// ASCII.
Ptr<Study> varied_study() {
    hzn::testkit::BuildSpec plan;
    plan.recs = 12;
    auto s = hzn::testkit::build_study(plan);
    auto& recs = s->recommendations;
    for (const auto& r : recs) {
        r->owner_email = "owner@site.example";
        r->due_date = in_days(20);
    }
    recs[0]->status = "Superseded";
    recs[1]->stage = A::CLOSED;
    recs[1]->status = "Closed";
    recs[2]->stage = A::CLOSURE_REQUESTED;
    recs[3]->stage = A::ISSUED;
    recs[3]->due_date = in_days(-5);   // overdue
    recs[4]->stage = A::ACCEPTED;
    recs[4]->revised_due_date = in_days(45);
    for (const char* state : {"Approved", "Pending"}) {
        auto ext = std::make_shared<hzn::model::ExtensionRequest>();
        ext->requested_date = in_days(60);
        ext->reason = QString("Parts on order (%1)").arg(state);
        ext->requested_by = "ann";
        ext->status = state;
        recs[5]->extensions.push_back(ext);
    }
    recs[5]->stage = A::ISSUED;
    recs[6]->due_date.clear();
    recs[7]->responsible.clear();
    recs[8]->text = QString::fromUtf8("Prüfen: Überdruck ≥ 10 bar — “sofort”");
    auto unlinked = std::make_shared<Recommendation>();   // on no row: no risk levels
    unlinked->ref = "REC-900";
    unlinked->text = "Unlinked";
    recs.push_back(unlinked);
    recs[10]->stage = A::RESPONSE_SUBMITTED;
    auto ev = std::make_shared<hzn::model::EvidenceItem>();
    ev->name = "photo";
    ev->link = "https://x/p.jpg";
    recs[10]->evidence.push_back(ev);
    return s;
}

// The summary with each action record cut to the named fields, in its order.
json cut(json summary, const std::vector<std::string>& fields) {
    for (json& a : summary["actions"]) {
        json kept = json::object();
        for (auto it = a.begin(); it != a.end(); ++it)
            if (std::find(fields.begin(), fields.end(), it.key()) != fields.end()) kept[it.key()] = it.value();
        a = std::move(kept);
    }
    return summary;
}

// Both summaries of one study, published at the same instant.
std::pair<json, json> both(const Study& s, const QString& path) {
    json full = X::study_summary(s, path);
    json light = X::dashboard_summary(s, path);
    light["published_at"] = full["published_at"];
    return {std::move(full), std::move(light)};
}

}  // namespace

TEST(DashboardSummary, IsThePublishedSummaryCutToTheDashboardFields) {
    const auto s = varied_study();
    for (const QString& path : {QString(), QString("/home/ann/studies/unit 20.zirv")}) {
        const auto [full, light] = both(*s, path);
        const json want = cut(full, X::DASHBOARD_ACTION_FIELDS);
        EXPECT_EQ(light.dump(), want.dump());
        // Every field named is in every record: none is named in vain.
        ASSERT_FALSE(light["actions"].empty());
        for (const json& a : light["actions"]) EXPECT_EQ(a.size(), X::DASHBOARD_ACTION_FIELDS.size());
        // The superseded action is left out of both.
        EXPECT_EQ(light["actions"].size(), s->recommendations.size() - 1);
    }
}

TEST(DashboardSummary, GivesTheDashboardTheSameFiguresRowsAndWorkbook) {
    const auto s = varied_study();
    // Another study's published summary beside the open one, as on a site.
    hzn::testkit::BuildSpec other_plan;
    other_plan.seed = 7;
    const auto other = hzn::testkit::build_study(other_plan);
    const auto [full, light] = both(*s, "/studies/open.zirv");
    const json published = X::study_summary(*other, "/studies/other.zirv");
    const P::Summaries with_full = {published, full}, with_light = {published, light};

    EXPECT_EQ(P::kpis(with_light).dump(), P::kpis(with_full).dump());
    EXPECT_EQ(P::actions(with_light, X::DASHBOARD_ACTION_FIELDS), P::actions(with_full, X::DASHBOARD_ACTION_FIELDS));
    // The same workbook but for the time it was made (docProps/core.xml):
    // two exports a second apart differ there.
    EXPECT_EQ(hzn::xltest::parts_of(P::to_xlsx(with_light)), hzn::xltest::parts_of(P::to_xlsx(with_full)));
    for (const QString& filter : AB::SiteDashboardView::ACT_FILTERS)
        for (const QString& search : {QString(), QString("owner@"), QString::fromUtf8("überdruck"), QString("REC")}) {
            const auto a = AB::SiteDashboardView::shown_actions(with_light, filter, search);
            const auto b = AB::SiteDashboardView::shown_actions(with_full, filter, search);
            ASSERT_EQ(a.size(), b.size()) << filter.toStdString() << " / " << search.toStdString();
            for (size_t i = 0; i < a.size(); ++i) {
                // The rows of the full records carry more fields; those the
                // dashboard reads are the same.
                for (auto it = a[i].begin(); it != a[i].end(); ++it)
                    EXPECT_EQ(it.value(), b[i].value(it.key(), json())) << it.key();
            }
        }
}

namespace {

struct Shown {
    std::vector<QStringList> texts;
    std::vector<QStringList> fills;
    std::vector<int> heights;
    bool operator==(const Shown&) const = default;
    friend void PrintTo(const Shown& s, std::ostream* os) {
        *os << s.texts.size() << " rows;";
        for (size_t r = 0; r < s.texts.size() && r < 6; ++r)
            *os << " [" << s.texts[r].join('|').toStdString() << " / " << s.fills[r].join(',').toStdString() << " / "
                << s.heights[r] << "]";
    }
};

Shown shown(QTableWidget* t) {
    Shown out;
    for (int r = 0; r < t->rowCount(); ++r) {
        QStringList texts, fills;
        for (int c = 0; c < t->columnCount(); ++c) {
            auto* it = t->item(r, c);
            texts << (it ? it->text() : QString("-"));
            fills << (it && it->background().style() != Qt::NoBrush ? it->background().color().name() : QString());
        }
        out.texts.push_back(texts);
        out.fills.push_back(fills);
        out.heights.push_back(t->rowHeight(r));
    }
    return out;
}

struct DashboardFill : BoardFixture {
    AB::SiteDashboardView* page = nullptr;

    void SetUp() override {
        BoardFixture::SetUp();
        page = open_page();
    }
    AB::SiteDashboardView* open_page() {
        auto* p = new AB::SiteDashboardView(&ctl, &host);
        p->resize(1200, 800);
        host.add_page("dashboard", p);
        p->reload();
        return p;
    }
    // What a page made now shows, at the column widths of `like`.
    std::pair<Shown, Shown> fresh(AB::SiteDashboardView* like) {
        AB::SiteDashboardView other(&ctl, &host);
        other.resize(like->size());
        for (auto [from, to] : {std::pair{like->studies, other.studies}, std::pair{like->acts, other.acts}}) {
            to->setFont(from->font());
            for (int c = 0; c < from->columnCount(); ++c) to->setColumnWidth(c, from->columnWidth(c));
        }
        other.act_filter->setCurrentIndex(like->act_filter->currentIndex());
        other.find->setText(like->find->text());
        other.reload();
        return {shown(other.studies), shown(other.acts)};
    }
    void expect_as_fresh() {
        const auto [studies, acts] = fresh(page);
        EXPECT_EQ(shown(page->studies), studies);
        EXPECT_EQ(shown(page->acts), acts);
    }
};

}  // namespace

TEST_F(DashboardFill, AReloadOfTheSameCellsKeepsTheTables) {
    study->recommendations[1]->text = "A long action text that wraps over more than one line in its column, "
                                      "so that its row is taller than the others";
    page->reload();
    ASSERT_GT(page->acts->rowCount(), 0);
    QTableWidgetItem* first = page->acts->item(0, 0);
    const Shown before = shown(page->acts);
    page->reload();
    EXPECT_EQ(page->acts->item(0, 0), first);   // not filled again
    EXPECT_EQ(shown(page->acts), before);
    expect_as_fresh();
}

TEST_F(DashboardFill, ReloadsWhereTheFillWouldChangeAnything) {
    struct Case {
        const char* what;
        std::function<void(DashboardFill&)> change;
    };
    const std::vector<Case> cases = {
        {"a text", [](DashboardFill& f) { f.study->recommendations[0]->text = "Changed text"; }},
        {"overdue", [](DashboardFill& f) {
             auto& r = *f.study->recommendations[2];
             r.due_date = in_days(-1);
             r.stage = A::ISSUED;
         }},
        {"the colours only (the matrix's levels)", [](DashboardFill& f) {
             const Shown before = shown(f.page->acts);
             for (const auto& lv : f.ctl.study()->risk_matrix->levels) lv->color = "#123456";
             f.page->reload();
             const Shown after = shown(f.page->acts);
             EXPECT_EQ(after.texts, before.texts);
             EXPECT_NE(after.fills, before.fills);
         }},
        {"a column width", [](DashboardFill& f) { f.page->acts->setColumnWidth(3, 90); }},
        {"the font", [](DashboardFill& f) {
             QFont big = f.page->acts->font();
             big.setPointSize(big.pointSize() + 6);
             f.page->acts->setFont(big);
         }},
        {"the study replaced by a state of it", [](DashboardFill& f) {
             f.ctl.replace_study(hzn::testkit::build_study());
         }},
        {"every action gone", [](DashboardFill& f) { f.ctl.study()->recommendations.clear(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change(*this);
        page->reload();
        expect_as_fresh();
        page->reload();   // and once more with nothing changed
        expect_as_fresh();
    }
}

TEST_F(DashboardFill, FiltersAndSearchStillRefill) {
    page->act_filter->setCurrentText("All");
    const int all = page->acts->rowCount();
    page->find->setText("no such action anywhere");
    EXPECT_EQ(page->acts->rowCount(), 0);
    expect_as_fresh();
    page->find->clear();
    EXPECT_EQ(page->acts->rowCount(), all);
    page->reload();
    expect_as_fresh();
}
