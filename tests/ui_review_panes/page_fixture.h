#pragma once
// The LOPA page in the fake host over a small study made to order: the
// example risk matrix, the default LOPA layout and scenarios built per test.
#include "hzn/model.h"
#include "hzn/risk.h"
#include "hzn/ui/lopa_table.h"
#include "hzn/ui/review_panes.h"
#include "hzn/ui/widgets.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QTextDocument>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace review_test {

using hzn::json;
using hzn::model::IPL;
using hzn::model::LopaScenario;
using hzn::model::Probability;
using hzn::model::Ptr;
using hzn::model::Study;
using hzn::testing::Answer;
using hzn::testing::FakeController;
using hzn::testing::FakeHost;
using hzn::testing::ScriptedPrompter;
using hzn::ui::review_panes::LopaView;

inline Ptr<IPL> make_ipl(const QString& text, std::optional<double> pfd, bool qualified = true) {
    auto i = std::make_shared<IPL>();
    i->text = text;
    i->pfd = pfd;
    if (qualified) {
        i->independent = i->specific = i->auditable = true;
        i->basis = "SRS rev 2";
    }
    return i;
}

class LopaPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        study = std::make_shared<Study>();
        study->risk_matrix = hzn::risk::example_matrix();
        ctl = std::make_unique<FakeController>(study);
        host = std::make_unique<FakeHost>(ctl.get());
        page = new LopaView(ctl.get(), host.get());
        host->add_page("lopa", page);
        host->resize(1500, 800);
    }
    void TearDown() override {
        host.reset();
        ctl.reset();
    }

    // A scenario in the study: IEF, typed target, group.
    Ptr<LopaScenario> add(const QString& ref, std::optional<double> ief, std::optional<double> target,
                          const QString& group = "Overpressure") {
        auto lp = std::make_shared<LopaScenario>();
        lp->ref = ref;
        lp->group = group;
        lp->ief_per_yr = ief;
        lp->target_per_yr = target;
        lp->initiating_event = "Control valve fails open";
        study->lopa.push_back(lp);
        return lp;
    }
    // Shows the scenario in the details, as a click in the grid would.
    void show(const Ptr<LopaScenario>& lp) {
        page->reload();
        page->select(lp);
    }
    // What the user types into a line edit: its whole text after each key.
    void type(QLineEdit* e, const QString& text) {
        e->clear();
        QString so_far;
        for (QChar ch : text) {
            so_far += ch;
            e->setText(so_far);
            emit e->textEdited(so_far);
        }
    }
    QString result() const { return page->result->text(); }
    // The result as the label shows it.
    QString plain() const {
        QTextDocument d;
        d.setHtml(page->result->text());
        return d.toPlainText();
    }
    QString cell(hzn::ui::widgets::ListTable* t, int row, int col) const {
        auto* it = t->table->item(row, col);
        return it ? it->text() : QString();
    }

    ScriptedPrompter prompts;
    Ptr<Study> study;
    std::unique_ptr<FakeController> ctl;
    std::unique_ptr<FakeHost> host;
    LopaView* page = nullptr;
};

}  // namespace review_test
