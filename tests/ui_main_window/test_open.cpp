// Opening a study file in the assembled window: the overview shown counts the
// safeguard register as the worksheet has it, on opening and after every
// later edit, whether or not an open failed before.
#include "hzn/safeguards.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/commands.h"
#include "hzn/ui/host.h"
#include "hzn/ui/main_window.h"
#include "pages_table.h"
#include "support/builder.h"
#include "support/scripted_prompt.h"
#include "support/study_files.h"

#include <QApplication>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace hzn;
using hzn::ui::main_window::MainWindow;

class OpenFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        qputenv("HOME", home_.path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", home_.filePath("config").toLocal8Bit());
        qputenv("XDG_DATA_HOME", home_.filePath("data").toLocal8Bit());
        static const bool registered = [] {
            zirv::register_pages();
            return true;
        }();
        (void)registered;
        ui::commands::register_commands();
        prompts_.strict = false;
    }
    void TearDown() override { ui::host::set_commands_factory({}); }

    // A study file whose register was left behind by its worksheet: the
    // register is empty while every row names safeguards.
    QString stale_register_file() {
        auto s = testkit::build_study();
        s->safeguards.clear();
        const QString path = home_.filePath("stale.zirv");
        store::FileRecord rec;
        hzn::testkit::write_study_file(path, *s, rec);
        return path;
    }

    QTemporaryDir home_;
    hzn::testing::ScriptedPrompter prompts_;
};

// The figure the overview shows against the name (e.g. "Safeguard register:").
QString figure(QWidget* overview, const QString& name) {
    for (auto* form : overview->findChildren<QFormLayout*>())
        for (int r = 0; r < form->rowCount(); ++r) {
            QLayoutItem* l = form->itemAt(r, QFormLayout::LabelRole);
            QLayoutItem* f = form->itemAt(r, QFormLayout::FieldRole);
            auto* label = l ? qobject_cast<QLabel*>(l->widget()) : nullptr;
            auto* value = f ? qobject_cast<QLabel*>(f->widget()) : nullptr;
            if (label && value && label->text() == name) return value->text();
        }
    return QStringLiteral("(no such figure)");
}

// The register as a sync over the study makes it: (ref, text) of each entry.
QStringList register_of(const model::Study& s) {
    QStringList out;
    for (const auto& e : s.safeguards) out << e->ref + QStringLiteral(" ") + e->text;
    return out;
}

QStringList synced_register(const model::Study& s) {
    auto copy = store::study_from_json(store::study_json(s));
    safeguards::sync(*copy);
    return register_of(*copy);
}

TEST_F(OpenFile, TheOverviewCountsTheRegisterInStepWithTheWorksheet) {
    const QString path = stale_register_file();
    QFile bad_file(home_.filePath("bad.zirv"));
    ASSERT_TRUE(bad_file.open(QIODevice::WriteOnly));
    bad_file.write("not a study");
    bad_file.close();

    for (const bool failed_first : {false, true}) {
        SCOPED_TRACE(failed_first ? "a failed open first" : "opened at once");
        MainWindow w;
        auto* ctl = w.controller();
        if (failed_first) {
            EXPECT_FALSE(w.open_path(bad_file.fileName(), false));
        }
        ASSERT_TRUE(w.open_path(path, false));
        QApplication::processEvents();
        QWidget* overview = w.page(QStringLiteral("overview"));
        ASSERT_EQ(w.current_key(), QStringLiteral("overview"));

        // Opened: the register holds what the worksheet names, counted as such,
        // and reading it took no undo step.
        const QStringList held = register_of(*ctl->study());
        EXPECT_FALSE(held.isEmpty());
        EXPECT_EQ(held, synced_register(*ctl->study()));
        EXPECT_EQ(figure(overview, QStringLiteral("Safeguard register:")), QString::number(held.size()));
        EXPECT_FALSE(ctl->can_undo());

        // A safeguard added on a row while the overview is hidden: shown
        // again, the overview counts the register with it.
        w.go(QStringLiteral("nodes"));
        auto sg = std::make_shared<model::Safeguard>();
        sg->text = QStringLiteral("Independent high-pressure trip on the feed drum");
        ctl->study()->nodes[0]->items[0]->causes[0]->consequences[0]->safeguards.push_back(sg);
        ctl->touch();
        w.go(QStringLiteral("overview"));
        EXPECT_EQ(register_of(*ctl->study()).size(), held.size() + 1);
        EXPECT_EQ(figure(overview, QStringLiteral("Safeguard register:")), QString::number(held.size() + 1));

        // And after an undo of that edit, the register is as it was opened.
        w.go(QStringLiteral("nodes"));
        ctl->undo();
        w.go(QStringLiteral("overview"));
        EXPECT_EQ(figure(overview, QStringLiteral("Safeguard register:")), QString::number(held.size()));
    }
}

}  // namespace
