/*
 * Builds a LOPA grid on a small study held in memory and lets a test reach into it by scenario,
 * layout key and sub-column part. SetUp gives the study its risk matrix and layout before the
 * controller, the host and the grid are made. Derived fixtures then add scenarios and call
 * rebuild() on the grid, which fills the index that row() and text() read. Edits are checked from
 * two sides: col() looks at the stored column, gcol() at what the grid shows.
 */
#pragma once
// A LOPA grid in the fake host over a small hand-built study: a layout of a
// few plain and factor columns, scenarios made to order, and helpers to
// find grid columns, rows and cells.
#include "hzn/columns.h"
#include "hzn/lopa_ledger.h"
#include "hzn/risk.h"
#include "hzn/model.h"
#include "hzn/ui/lopa_table.h"
#include "hzn/ui/tier_header.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace lopa_grid_test {

using hzn::json;
using hzn::model::ColumnDef;
using hzn::model::IPL;
using hzn::model::LopaScenario;
using hzn::model::Probability;
using hzn::model::Ptr;
using hzn::model::Study;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::ui::lopa_table::LopaTable;

// The column starts visible whatever the arguments; a test that needs a hidden one clears the flag
// afterwards and rebuilds the grid.
inline Ptr<ColumnDef> column(const QString& key, const QString& label, const QString& type = "text",
                             const QString& level = "lopa", std::optional<int> width = 120, bool builtin = false) {
    auto c = std::make_shared<ColumnDef>();
    c->key = key;
    c->label = label;
    c->type = type;
    c->level = level;
    c->width = width;
    c->visible = true;
    c->builtin = builtin;
    return c;
}

// Label and width come from the ledger, so menu texts such as 'IEF /yr' follow it. The key must be
// one the ledger knows, since the result is dereferenced at once.
inline Ptr<ColumnDef> builtin_column(const QString& key) {
    const auto* b = hzn::lopa_ledger::builtin(key);
    return column(key, b->label, "text", "lopa", b->width, true);
}

// Ref, impact event, severity, IEF, one IPL column "f_bpcs" (IPL), one
// enabling column "f_en", other, IEL, TMEL, required PFD, RRF, result.
inline hzn::model::List<ColumnDef> small_layout() {
    // The order matters to the Tab tests: severity, ief and f_en must stay neighbours. Factor keys
    // start with "f_", which CommitKeys uses to pick the value sub-column.
    hzn::model::List<ColumnDef> l;
    for (const char* k : {"ref", "group", "category", "severity", "ief"}) l.push_back(builtin_column(k));
    l.push_back(column("f_en", "Occupied", "factor", "enabling", 110));
    l.push_back(column("f_bpcs", "BPCS alarm", "factor", "ipl", 130));
    for (const char* k : {"other", "iel", "tmel", "required_pfd", "rrf", "result"}) l.push_back(builtin_column(k));
    return l;
}

// A qualified entry gets all three flags and a basis, and its PFD then lowers the IEL; without
// them it is stored but earns no credit.
inline Ptr<IPL> ipl(const QString& slot, std::optional<double> pfd, const QString& text, bool qualified = true) {
    auto i = std::make_shared<IPL>();
    i->slot = slot;
    i->pfd = pfd;
    i->text = text;
    if (qualified) {
        i->independent = i->specific = i->auditable = true;
        i->basis = "SRS rev 2";
    }
    return i;
}

// The study and the caller share the scenario, so a test can change it later through the returned
// pointer.
inline Ptr<LopaScenario> scenario(Study& st, const QString& ref, const QString& group, std::optional<double> ief,
                                  std::optional<double> target) {
    auto lp = std::make_shared<LopaScenario>();
    lp->ref = ref;
    lp->group = group;
    lp->ief_per_yr = ief;
    lp->target_per_yr = target;
    lp->initiating_event = "Pump trips";
    st.lopa.push_back(lp);
    return lp;
}

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        study = std::make_shared<Study>();
        study->risk_matrix = hzn::risk::example_matrix();
        hzn::columns::layout(*study, "lopa") = small_layout();
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        // A bare pointer is enough here: setCentralWidget() hands the grid to the host.
        grid = new LopaTable(ctl.get());
        grid->main = host.get();
        host->setCentralWidget(grid);
        host->resize(1500, 700);
        prompts.strict = true;
    }
    // The host goes first because it deletes the grid, which was built on the controller.
    void TearDown() override {
        host.reset();
        ctl.reset();
    }

    // Grid column of a layout key (and part), -1 when absent.
    int gcol(const QString& key, const std::optional<QString>& part = std::nullopt) const {
        // Without a part the first match wins, which for a factor column is its leftmost
        // sub-column.
        for (int i = 0; i < int(grid->_cols.size()); ++i)
            if (grid->_cols[i]->key == key && (!part || grid->_parts[i] == part)) return i;
        return -1;
    }
    // The item is good only until the next rebuild, so tests call row() again after a commit.
    QTreeWidgetItem* row(const Ptr<LopaScenario>& lp) const { return grid->_index.value(lp->id); }
    QTreeWidgetItem* group_row(int i) const { return grid->tree->topLevelItem(i); }
    QModelIndex index(QTreeWidgetItem* item, int col) const { return grid->tree->indexFromItem(item, col); }
    QString text(const Ptr<LopaScenario>& lp, const QString& key,
                 const std::optional<QString>& part = std::nullopt) const {
        return row(lp)->text(gcol(key, part));
    }
    // Searches the study's layout, so a hidden column is still found while gcol() gives -1 for it.
    Ptr<ColumnDef> col(const QString& key) const { return hzn::columns::find(*study, "lopa", key); }
    void settle() { QApplication::processEvents(); }

    ScriptedPrompter prompts;
    Ptr<Study> study;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    LopaTable* grid = nullptr;
};

}  // namespace lopa_grid_test
