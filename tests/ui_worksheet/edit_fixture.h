#pragma once
// The worksheet page shown in the fake host, with scripted dialogs and the
// in-cell editors driven as the user drives them.
#include "grid_fixture.h"

#include "core/errors.h"
#include "hzn/store.h"
#include "support/scripted_prompt.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

namespace wsedit {

using namespace wsgrid;
using hzn::testing::Answer;
using hzn::testing::ScriptedPrompter;
using hzn::ui::worksheet::CellTextEdit;

// Node "A" (not started): Alpha with one cause and one consequence, Beta
// without causes, Gamma with a cause without consequences.
inline Ptr<Study> small_study() {
    auto s = hzn::study::new_study("t");
    auto n = add_node(*s, "A", "2");
    add_item(*n, "hazop", "Alpha", {1});
    add_item(*n, "hazop", "Beta", {});
    add_item(*n, "hazop", "Gamma", {0});
    n->items[0]->guideword = "More";
    n->items[0]->parameter = "Flow";
    return s;
}

class Edit : public Grid {
protected:
    // An editor a test left open is committed while the window still stands,
    // as the window's close does before it goes.
    ~Edit() override {
        if (ctl) ctl->flush();
    }
    void show() {
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }
    std::string json() const { return hzn::store::study_json(*ctl->study()); }
    Ptr<Node> node0() const { return ctl->study()->nodes[0]; }
    Ptr<Item> item(int i) const { return node0()->items[size_t(i)]; }
    // The grid row of a record (its first row).
    int row(const QString& id) const { return page->row_of(id).value_or(-1); }
    QModelIndex at(int r, const char* key) const { return sheet()->model()->index(r, col(key)); }
    // Makes the cell current and opens its in-cell editor.
    QWidget* open_editor(int r, const char* key) {
        const QModelIndex i = at(r, key);
        sheet()->setCurrentIndex(i);
        sheet()->edit(i);
        return page->_editor.data();
    }
    // Commits through the level context of a grid cell.
    bool commit(int r, const char* key, const hzn::json& value) {
        auto cell = page->_cell(at(r, key));
        EXPECT_TRUE(cell);
        auto ctx = *cell.ctx;
        return page->commit_cell(cell.col, ctx, value);
    }
    // Return in the open editor; the key event of the user.
    void press_return(QWidget* editor) {
        QWidget* target = editor;
        if (auto* cb = qobject_cast<QComboBox*>(editor); cb && cb->isEditable()) target = cb->lineEdit();
        QTest::keyClick(target, Qt::Key_Return);
    }

    ScriptedPrompter prompts;
};

}  // namespace wsedit
