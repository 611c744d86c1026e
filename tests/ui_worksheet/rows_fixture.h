#pragma once
// The worksheet page with the row menu's commands in the fake host's
// command table, and short forms of the node's record order.
#include "edit_fixture.h"

#include "hzn/study.h"
#include "support/builder.h"

#include <QKeySequence>
#include <QMenu>

namespace wsrows {

using namespace wsedit;

// The row menu's commands with their labels and shortcuts, wired to the page
// as the command centre wires them.
struct RowCommand {
    const char* key;
    const char* label;
    const char* shortcut;
};
inline const RowCommand ROW_COMMANDS[] = {
    {"cut", "Cut", "Ctrl+X"},
    {"copy", "Copy", "Ctrl+C"},
    {"paste", "Paste", "Ctrl+V"},
    {"duplicate", "Duplicate", "Ctrl+D"},
    {"park", "Park cell…", "Ctrl+Shift+K"},
    {"spell", "Spelling…", "F7"},
    {"insert_rows", "Split into rows…", ""},
    {"add_cause", "Cause", "Ctrl+2"},
    {"add_consequence", "Consequence", "Ctrl+3"},
    {"add_safeguard", "Safeguard", "Ctrl+4"},
    {"add_rec", "Recommendation", "Ctrl+R"},
    {"copy_recs", "Copy recommendations", ""},
    {"paste_recs", "Paste recommendations", ""},
    {"copy_sg", "Copy safeguards", ""},
    {"paste_sg", "Paste safeguards", ""},
    {"no_cause", "No credible cause", ""},
    {"toggle_loc", "Loss of containment", ""},
    {"lopa_row", "LOPA for row", ""},
    {"move_up", "Move up", "Alt+Up"},
    {"move_down", "Move down", "Alt+Down"},
    {"delete", "Delete", ""},
    {"show_on_pid", "Show on P&&ID", "Ctrl+Shift+M"},
};

class Rows : public Edit {
protected:
    void row_commands(const QStringList& leave_out = {}) {
        auto cc = std::make_unique<CountingCommands>();
        commands = cc.get();
        host->commands = std::move(cc);
        for (const RowCommand& c : ROW_COMMANDS) {
            const QString key = QString::fromUtf8(c.key);
            if (leave_out.contains(key)) continue;
            auto* a = new QAction(QString::fromUtf8(c.label), host.get());
            if (*c.shortcut) a->setShortcut(QKeySequence(QString::fromUtf8(c.shortcut)));
            QObject::connect(a, &QAction::triggered, page, [this, key] { run(key); });
            host->acts.insert(key, a);
        }
    }
    void run(const QString& key) {
        ran << key;
        auto* p = page;
        if (key == "cut") p->cut_rows();
        else if (key == "copy") p->copy_rows();
        else if (key == "paste") p->paste_rows();
        else if (key == "duplicate") p->duplicate();
        else if (key == "park") p->park_cell();
        else if (key == "insert_rows") p->insert_rows();
        else if (key == "add_cause") p->add_cause();
        else if (key == "add_consequence") p->add_consequence();
        else if (key == "add_safeguard") p->_add_sg();
        else if (key == "add_rec") p->_add_rec();
        else if (key == "copy_recs") p->copy_recs();
        else if (key == "paste_recs") p->paste_recs();
        else if (key == "copy_sg") p->copy_safeguards();
        else if (key == "paste_sg") p->paste_safeguards();
        else if (key == "no_cause") p->mark_no_cause();
        else if (key == "toggle_loc") p->toggle_loc();
        else if (key == "lopa_row") p->lopa_for_row();
        else if (key == "move_up") p->move(-1);
        else if (key == "move_down") p->move(1);
        else if (key == "delete") p->delete_();
        else if (key == "show_on_pid") host->show_on_pid();
    }

    // Makes the cell of that record and column current (selection cleared).
    void at_cell(const QString& id, const char* key) {
        ASSERT_TRUE(page->select_cell(id, QString::fromLatin1(key))) << id.toStdString() << " " << key;
    }
    // Adds the cell of that record and column to the selection.
    void also(const QString& id, const char* key) {
        QModelIndex i = page->cell_index(id, QString::fromLatin1(key));
        ASSERT_TRUE(i.isValid());
        sheet()->selectionModel()->select(i, QItemSelectionModel::Select);
    }
    // The node's records in model order: "Alpha[c1(q1)] Beta ...", a record
    // shown by its text with the item's text left out of its children's
    // ("Alpha c1 q1" under "Alpha" shows as "q1"); an empty text shows as "_".
    static QString order(const Node& n) {
        auto name = [](const QString& t, const QString& prefix) {
            if (t.isEmpty()) return QStringLiteral("_");
            return t.startsWith(prefix + " ") ? t.mid(prefix.size() + 1) : t;
        };
        QStringList out;
        for (const auto& it : n.items) {
            QString s = name(it->text, QString());
            if (!it->causes.empty()) {
                QStringList cs;
                for (const auto& c : it->causes) {
                    QString t = name(c->text, it->text);
                    if (!c->consequences.empty()) {
                        QStringList qs;
                        for (const auto& q : c->consequences) qs << name(q->text, c->text);
                        t += "(" + qs.join(',') + ")";
                    }
                    cs << t;
                }
                s += "[" + cs.join(',') + "]";
            }
            out << s;
        }
        return out.join(' ');
    }
    QString order() const { return order(*node0()); }
    QString last_status() const { return ctl->statuses.isEmpty() ? QString() : ctl->statuses.back(); }
    // Undo takes the study back to `before` exactly.
    void expect_undo_gives(const std::string& before) {
        ctl->undo();
        EXPECT_TRUE(json() == before) << "undo does not give the study back";
    }

    QStringList ran;
};

}  // namespace wsrows
