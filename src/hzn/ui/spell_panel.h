#pragma once
// The window's spelling service (one shared speller; red underlines with a
// suggestions menu in attached text editors) and the spelling dialog that
// walks every editable text of the worksheets word by word.
#include "hzn/spell.h"
#include "hzn/ui/host.h"
#include "hzn/ui/page_ops.h"

#include <QDialog>
#include <QList>
#include <QMap>
#include <QObject>
#include <QHash>
#include <QPointer>
#include <QVector>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>
#include <QTextCursor>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTextDocument;

namespace hzn::ui::spell_panel {

class SpellService;

// Lays the red spell-check underline over the unrecognised words of each
// block of one document (which owns it).
class Highlighter : public QSyntaxHighlighter {
    Q_OBJECT
public:
    Highlighter(QTextDocument* doc, SpellService* service);
    SpellService* service;
    QTextCharFormat fmt;

protected:
    void highlightBlock(const QString& text) override;
};

class SpellService : public QObject, public SpellAttach {
    Q_OBJECT
public:
    // The speller is built with the personal dictionary and the English word
    // list; tests hand in a speller of their own.
    explicit SpellService(host::Host* main, std::unique_ptr<spell::Speller> speller = nullptr,
                          QObject* parent = nullptr);

    host::Host* main;
    // The word list is read when the speller is first needed, not with the window.
    bool available() const { return speller().available(); }
    spell::Speller& speller() const;
    // True once the word list has been read.
    bool speller_loaded() const { return speller_ != nullptr; }

    // The speller with the study's words brought up to date.
    spell::Speller& ready();
    void add_personal(const QString& word);
    void add_study(const QString& word);
    void ignore(const QString& word);
    void rehighlight();

    QObject* attach(QWidget* editor) override;
    void attach_all(QWidget* widget) override;
    // The editor's highlighter, or nullptr when it is not attached.
    Highlighter* highlighter_of(QWidget* editor) const;

    // The unrecognised word at a position of the editor (widget coordinates
    // of its viewport), or at a character position of its document: a
    // cursor selecting the word, and the word.
    std::pair<std::optional<QTextCursor>, QString> word_at(QWidget* editor, const QPoint& pos);
    std::pair<std::optional<QTextCursor>, QString> word_at_position(QWidget* editor, int doc_pos);

    // The spelling context menu for that position (the caller owns it);
    // _menu shows it and waits.
    QMenu* build_menu(QWidget* editor, const QPoint& pos);
    QMenu* build_menu_at(QWidget* editor, const QPoint& pos, int doc_pos);
    void _menu(QWidget* editor, const QPoint& pos);

    // The unrecognised words of one block of text as (start, length) in
    // UTF-16 units.  Kept per text until the speller's words change, so a
    // block highlighted again costs a look-up.
    const QVector<QPair<int, int>>& block_marks(const QString& text);

public slots:
    void invalidate();

private:
    mutable std::unique_ptr<spell::Speller> speller_;
    bool _dirty = true;
    QList<QPointer<Highlighter>> _highlighters;
    QHash<QString, QVector<QPair<int, int>>> _blocks;
    unsigned _blocks_generation = 0;
};

// The spelling check: one run over the places of the open study.
class SpellDialog : public QDialog, public SpellPending {
    Q_OBJECT
public:
    SpellDialog(host::Host* main, SpellService* service, QWidget* parent = nullptr);
    ~SpellDialog() override;

    host::Host* main;
    SpellService* service;
    QLabel* where;
    QPlainTextEdit* text;
    QListWidget* sugg;
    QMap<QString, QPushButton*> buttons;
    spell::Speller* speller;
    std::vector<spell::Place> places;
    int i = 0;
    int offset = 0;
    std::optional<spell::WordSpan> current;
    QString _shown;
    int changed = 0;

    bool start();
    bool next_error();
    void ignore_once();
    void ignore_all();
    void add_personal();
    void add_study();
    void change();
    void change_all();
    bool pending_changes() const override;
    void apply_pending() override;

private:
    void _show(const spell::Place& p, const QString& text);
    void _advance();
    std::pair<std::optional<QString>, std::optional<QString>> _replacement() const;
    bool _commit(const spell::Place& p, const QString& new_text, bool touch = true);
    void _refresh();
    void _study_replaced();
    SpellSheet* sheet() const;
    QMetaObject::Connection reloaded_;
};

// The "spell" command: flushes in-cell edits, shows the worksheet, and runs
// the dialog with the window's spelling service.
void run_spell(host::Host& main);

// Until the command centre does it: creates the window's one spelling service
// as main.spell (when there is none yet), keeps the study's words fresh on
// every change, attaches the worksheet's row-details editors and adds the F7
// "Spelling…" action to the window.
void install(host::Host& main);

}  // namespace hzn::ui::spell_panel
