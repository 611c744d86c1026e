// End to end through the host: open a study file, edit a custom field in
// the record editor's box, undo, redo, save, and read the file back.
#include "hzn/columns.h"
#include "hzn/store.h"
#include "hzn/study.h"
#include "hzn/ui/main_window.h"
#include "hzn/ui/worksheet_custom.h"
#include "support/scripted_prompt.h"
#include "support/study_files.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace C = hzn::columns;
namespace store = hzn::store;
using hzn::json;
using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using hzn::ui::main_window::MainWindow;
using hzn::ui::worksheet::CustomFields;

namespace {

// A study with one node, one deviation, one cause and one consequence, and a
// custom "Cost" number column on the consequences of the HAZOP worksheet.
QString make_study_file(const QString& path) {
    auto s = hzn::study::new_study("Plant A");
    auto node = std::make_shared<hzn::model::Node>();
    node->name = "Feed";
    auto item = std::make_shared<hzn::model::Item>();
    item->guideword = "More";
    item->parameter = "Flow";
    auto cause = std::make_shared<hzn::model::Cause>();
    cause->text = "Valve fails open";
    cause->consequences.push_back(std::make_shared<hzn::model::Consequence>());
    cause->consequences[0]->text = "Overfill";
    item->causes.push_back(cause);
    node->items.push_back(item);
    s->nodes.push_back(node);
    C::add_column(*s, "hazop", "Cost", "number", "consequence");
    store::FileRecord rec;
    hzn::testkit::write_study_file(path, *s, rec);
    return C::custom_columns(*s, "hazop", "consequence").at(0)->key;
}

hzn::model::Ptr<hzn::model::Consequence> the_row(const hzn::model::Study& s) {
    return s.nodes.at(0)->items.at(0)->causes.at(0)->consequences.at(0);
}

QLineEdit* field(CustomFields& box, const QString& label) {
    for (int r = 0; r < box.form->rowCount(); ++r) {
        auto* l = qobject_cast<QLabel*>(box.form->itemAt(r, QFormLayout::LabelRole)->widget());
        if (l && l->text() == label) return qobject_cast<QLineEdit*>(box.form->itemAt(r, QFormLayout::FieldRole)->widget());
    }
    return nullptr;
}

TEST(EndToEnd, OpenEditUndoRedoSaveAndReadBack) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("plant.zirv");
    const QString key = make_study_file(path);
    ScriptedPrompter prompts;

    MainWindow w;
    ASSERT_TRUE(w.open_path(path, false)) << prompts.log().toStdString();
    EXPECT_FALSE(w.ctl()->modified());

    // The record editor's box, bound as the worksheet binds it, rebound after every reload.
    CustomFields box(w.ctl());
    auto bind = [&] { box.bind(*w.ctl()->study(), "hazop", "consequence", the_row(*w.ctl()->study())); };
    QObject::connect(w.ctl(), &hzn::ui::Controller::reloaded, &box, bind);
    bind();

    QLineEdit* cost = field(box, "Cost");
    ASSERT_NE(cost, nullptr);
    QTest::keyClicks(cost, "12");   // two keystrokes: two steps
    EXPECT_EQ(the_row(*w.ctl()->study())->custom[key.toStdString()], json(12.0));
    EXPECT_TRUE(w.ctl()->modified());
    EXPECT_TRUE(w.isWindowModified());

    w.ctl()->undo();
    EXPECT_EQ(the_row(*w.ctl()->study())->custom[key.toStdString()], json(1.0));
    EXPECT_EQ(field(box, "Cost")->text(), "1");
    w.ctl()->undo();
    EXPECT_FALSE(the_row(*w.ctl()->study())->custom.contains(key.toStdString()));
    EXPECT_FALSE(w.ctl()->modified());   // back to the file as opened
    EXPECT_EQ(field(box, "Cost")->text(), "");
    w.ctl()->redo();
    w.ctl()->redo();
    EXPECT_EQ(field(box, "Cost")->text(), "12");
    EXPECT_FALSE(w.ctl()->can_redo());

    w.save_file();
    EXPECT_FALSE(w.ctl()->modified());
    EXPECT_TRUE(prompts.of_kind("warning").empty()) << prompts.log().toStdString();

    auto back = store::read_study_file(path);
    EXPECT_EQ(the_row(*back.study)->custom[key.toStdString()], json(12.0));
    ASSERT_EQ(back.file.history.size(), 1u);
    EXPECT_TRUE(back.file.verify().isEmpty());

    // A second window opens what the first saved.
    MainWindow w2;
    ASSERT_TRUE(w2.open_path(path, false));
    EXPECT_EQ(the_row(*w2.ctl()->study())->custom[key.toStdString()], json(12.0));
}

}  // namespace
