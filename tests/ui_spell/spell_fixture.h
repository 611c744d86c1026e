/*
 * Builds in memory what a spelling test needs. Window ties the parts together: the Study1 texts go
 * into a fake controller, the controller into a fake host, and the host with a speller over the
 * small word list into a SpellService. Tests then alter the study's texts, drive the service or a
 * dialog, and read what the sheet, controller and prompter recorded.
 */
#pragma once
// A small study, a word list and a fake worksheet page for the spelling tests.
#include "hzn/spell.h"
#include "hzn/ui/page_ops.h"
#include "hzn/ui/spell_panel.h"
#include "support/fake_host.h"
#include "support/scripted_prompt.h"

#include <QStackedWidget>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>

namespace spelltest {

using namespace hzn;
using namespace hzn::model;

inline std::unique_ptr<spell::WordList> word_list() {
    QHash<QString, int> h;
    for (const char* w : {"the", "pump", "plump", "leak", "seal", "valve", "check", "what", "if", "stops", "more",
                          "flow", "less", "no", "high", "level", "a", "is", "here", "trip", "fit", "feed", "in",
                          "tank", "and", "first", "overflows", "cause", "consequence", "operator", "error", "lube"})
        h.insert(w, 50);
    // The larger count sets pump apart from plump, a close neighbour left at 50; the tests expect
    // pump as the first suggestion for pmup.
    h["pump"] = 80;
    return std::make_unique<spell::WordList>(std::move(h));
}

inline std::unique_ptr<spell::Speller> speller() { return std::make_unique<spell::Speller>(word_list()); }

// The worksheet page as the spelling check sees it.
class FakeSheet : public QWidget, public ui::SpellSheet {
public:
    QString method = "hazop";
    QStringList focused;   // "record/column"
    int rebuilds = 0;
    QWidget* area = nullptr;
    QString current_method() const override { return method; }
    bool focus_cell(const QString& id, const QString& column) override {
        focused << id + "/" + column;
        // Succeeds for whatever cell is asked for, even an id the study does not hold, so tests
        // judge by the recorded list.
        return true;
    }
    void rebuild(const QString&, const QString&) override { ++rebuilds; }
    QWidget* spell_editor_area() const override { return area; }
};

// One node: a HAZOP deviation "More flow" with one cause and its consequence,
// and a What-If question.
struct Study1 {
    Ptr<Study> st = std::make_shared<Study>();
    Ptr<Item> dev, question;
    Ptr<Cause> cause;
    Ptr<Consequence> csq;
    Study1() {
        auto node = std::make_shared<Node>();
        node->name = "Feed";
        st->nodes.push_back(node);
        dev = std::make_shared<Item>();
        dev->guideword = "More";
        dev->parameter = "Flow";
        dev->text = "More flow";
        cause = std::make_shared<Cause>();
        cause->text = "operator error";
        csq = std::make_shared<Consequence>();
        csq->text = "tank overflows";
        cause->consequences.push_back(csq);
        dev->causes.push_back(cause);
        question = std::make_shared<Item>();
        // The deviation keeps Item's default method, so a sheet whose method is whatif singles out
        // this question.
        question->method = "whatif";
        question->text = "what if the pump stops";
        node->items = {dev, question};
    }
};

struct Window {
    QTemporaryDir home;
    QByteArray old_home = qgetenv("ZIRV_HOME");
    Study1 s;
    testing::FakeController ctl{s.st};
    testing::FakeHost host{&ctl};
    FakeSheet* sheet = new FakeSheet;
    testing::ScriptedPrompter prompts;
    ui::spell_panel::SpellService* service;
    explicit Window(std::unique_ptr<spell::Speller> sp = speller()) {
        // Set before the service is created, so that a personal dictionary saved by a test lands
        // in the temporary folder.
        qputenv("ZIRV_HOME", home.path().toUtf8());
        host.add_page("worksheet", sheet, "Worksheet");
        host.add_page("other", new QWidget, "Other");
        host.stack()->setCurrentWidget(sheet);
        service = new ui::spell_panel::SpellService(&host, std::move(sp), &host);
        host.spell = service;
    }
    // Runs before the members are destroyed, so the variable stops pointing at home before that
    // folder is removed. A null old_home means the variable was unset, which is not the same as
    // set but empty.
    ~Window() { old_home.isNull() ? qunsetenv("ZIRV_HOME") : qputenv("ZIRV_HOME", old_home); }
};

}  // namespace spelltest
