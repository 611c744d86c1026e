// The safeguard register is brought up to date before every save and every
// export, as part of the edit that typed the safeguard: the file written, an
// export made from memory and the study reopened from that file all carry
// the same SG numbers, and the sync takes no undo step of its own.  The
// register page lists a safeguard typed in a cell as soon as it is shown.
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/study_edit.h"
#include "hzn/ui/controller.h"
#include "hzn/ui/safeguard_panel.h"
#include "support/fake_host.h"

#include <QFile>
#include <QLabel>
#include <QAbstractItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using hzn::testing::FakeHost;
using hzn::ui::controller::StudyController;
namespace sgr = hzn::safeguards;

namespace {

// "SG No." and "Safeguard" of every row of the register table the exports
// write (the DOCX register appendix, the workbook's register sheet).
QStringList export_rows(const hzn::model::Study& s) {
    QStringList out;
    for (const auto& line : sgr::register_lines(s)) out << line.cells.value(0) + " " + line.cells.value(1);
    return out;
}

QStringList register_of(const hzn::model::Study& s) {
    QStringList out;
    for (const auto& e : s.safeguards) out << e->ref + " " + e->text;
    return out;
}

// A saved study with one row crediting "Relief to flare" (SG-001).
struct RegisterSync : ::testing::Test {
    QTemporaryDir dir;
    QString path;
    StudyController ctl;

    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("plant.zirv");
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"format": "zirv-study", "format_version": 1, "study": {"info": {"title": "Register sync"},
            "nodes": [{"number": "1", "items": [{"causes": [{"text": "Pump trips", "consequences": [
            {"text": "Overpressure", "safeguards": [{"tag": "PSV-101", "text": "Relief to flare"}]},
            {"text": "Reverse flow"}]}]}]}]}})");
        f.close();
        ctl.open(path);
        ASSERT_EQ(register_of(*ctl.study()), QStringList({"SG-001 Relief to flare"}));
    }

    hzn::model::Consequence& row(int k) { return *ctl.study()->nodes[0]->items[0]->causes[0]->consequences[size_t(k)]; }

    // What the worksheet's cell commit does: the cell's lines become the
    // row's safeguards, then one undo step.
    void type_safeguards(int k, const QString& text) {
        hzn::study::set_safeguard_lines(*ctl.study(), row(k), text);
        ctl.touch();
    }

    QStringList reopened() {
        StudyController other;
        other.open(path);
        return export_rows(*other.study());
    }
};

}  // namespace

TEST_F(RegisterSync, SaveAndExportFromMemoryAgreeWithTheReopenedFile) {
    type_safeguards(1, "Check valve\nOperator round");
    const int steps = ctl.undo_steps();
    // Before the sync the register lags: the new safeguards have no number.
    EXPECT_EQ(export_rows(*ctl.study()),
              QStringList({"SG-001 Relief to flare", " Check valve", " Operator round"}));

    // What the window's export does first.
    ctl.sync_register();
    const QStringList exported = export_rows(*ctl.study());
    EXPECT_EQ(exported, QStringList({"SG-001 Relief to flare", "SG-002 Check valve", "SG-003 Operator round"}));
    EXPECT_EQ(ctl.undo_steps(), steps);   // no step of its own

    ctl.save();
    EXPECT_EQ(ctl.undo_steps(), steps);
    EXPECT_FALSE(ctl.modified());
    EXPECT_EQ(reopened(), exported);

    // The numbering belongs to the edit: undo takes both back, redo gives both.
    ctl.undo();
    EXPECT_EQ(register_of(*ctl.study()), QStringList({"SG-001 Relief to flare"}));
    EXPECT_TRUE(row(1).safeguards.empty());
    ctl.redo();
    EXPECT_EQ(export_rows(*ctl.study()), exported);
}

TEST_F(RegisterSync, SaveAloneNumbersWhatWasTypedWithoutAStepOfItsOwn) {
    type_safeguards(0, "PSV-101 Relief to flare\nHigh pressure trip");
    type_safeguards(1, "High pressure trip");
    const int steps = ctl.undo_steps();
    ctl.save();
    EXPECT_EQ(ctl.undo_steps(), steps);
    EXPECT_FALSE(ctl.modified());
    const QStringList saved = export_rows(*ctl.study());
    EXPECT_EQ(saved, QStringList({"SG-001 Relief to flare", "SG-002 High pressure trip"}));
    EXPECT_EQ(reopened(), saved);
    // The file itself holds the numbers: no sync on reading is needed for them.
    const auto file = hzn::store::read_study_file(path);
    EXPECT_EQ(register_of(*file.study), QStringList({"SG-001 Relief to flare", "SG-002 High pressure trip"}));

    // A second save finds nothing to number and changes nothing.
    ctl.save();
    EXPECT_EQ(ctl.undo_steps(), steps);

    // Undo goes back to the state before the second row's edit, register included.
    ctl.undo();
    EXPECT_EQ(ctl.undo_steps(), steps - 1);
    EXPECT_TRUE(row(1).safeguards.empty());
    ctl.sync_register();
    EXPECT_EQ(ctl.undo_steps(), steps - 1);
    EXPECT_EQ(ctl.redo_steps(), 1);
    ctl.redo();
    EXPECT_EQ(export_rows(*ctl.study()), saved);
}

TEST_F(RegisterSync, AnUnreportedEditStaysAStepOfItsOwn) {
    const int steps = ctl.undo_steps();
    hzn::study::set_safeguard_lines(*ctl.study(), row(1), "Check valve");   // no touch
    ctl.sync_register();
    EXPECT_EQ(ctl.undo_steps(), steps + 1);
    EXPECT_EQ(register_of(*ctl.study()), QStringList({"SG-001 Relief to flare", "SG-002 Check valve"}));
    ctl.undo();
    EXPECT_EQ(register_of(*ctl.study()), QStringList({"SG-001 Relief to flare"}));
}

TEST_F(RegisterSync, TheRegisterPageListsASafeguardTypedInACell) {
    FakeHost host(&ctl);
    auto* page = new hzn::ui::SafeguardsView(&ctl, &host);
    host.add_page("safeguards", page);
    page->reload();
    ASSERT_EQ(page->table->model()->rowCount(), 1);

    type_safeguards(1, "Check valve");
    const int steps = ctl.undo_steps();
    page->reload();   // the page is shown
    ASSERT_EQ(page->table->model()->rowCount(), 2);
    EXPECT_EQ(page->table->model()->index(1, 0).data().toString(), "SG-002");
    EXPECT_TRUE(page->summary->text().startsWith("2 unique safeguard(s)")) << page->summary->text().toStdString();
    EXPECT_EQ(ctl.undo_steps(), steps);
    ctl.save();
    EXPECT_EQ(ctl.undo_steps(), steps);
    EXPECT_EQ(reopened(), export_rows(*ctl.study()));
}
